// Challenges() reads the Proxy-Authenticate syntax by hand: libcurl parses
// it only for the schemes it speaks and keeps no words, and a refusal line
// names every scheme a proxy offered, as the proxy wrote it.
#include "libcurl/proxy_replies.h"

#include <algorithm>

#include "base/ascii.h"

namespace ostrelay::curl {
namespace {

constexpr int kProxyAuthRequired = 407;

bool IsTokenChar(char c) {
  return ascii::IsAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && ascii::IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii::IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The value's items separated by commas outside quoted strings.
std::vector<std::string_view> Items(std::string_view value) {
  std::vector<std::string_view> items;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(value.substr(start));
  return items;
}

}  // namespace

std::vector<Challenge> Challenges(std::string_view value) {
  std::vector<Challenge> challenges;
  for (std::string_view item : Items(value)) {
    item = Trim(item);
    std::size_t end = 0;
    while (end < item.size() && IsTokenChar(item[end])) ++end;
    if (end == 0) continue;
    const std::string_view rest = Trim(item.substr(end));
    if (!rest.empty() && rest.front() == '=') {
      // A parameter of the challenge before it.
      if (!challenges.empty()) challenges.back().has_data = true;
      continue;
    }
    if (end < item.size() && !ascii::IsBlank(item[end])) continue;  // not a scheme word
    challenges.push_back({std::string(item.substr(0, end)), !rest.empty()});
  }
  return challenges;
}

void AddSchemeWord(std::vector<std::string>& words, std::string_view word) {
  word = word.substr(0, kSchemeWordLimit);
  const auto same = [&](const std::string& known) { return ascii::EqualFold(known, word); };
  if (words.size() >= kOfferedWordLimit || std::any_of(words.begin(), words.end(), same)) return;
  words.emplace_back(word);
}

void ProxyReplies::Line(std::string_view line, bool tunnel_pending) {
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    status_ = 0;
    for (std::size_t i = space + 1; space != line.npos && i < line.size() && i <= space + 3; ++i) {
      if (!ascii::IsDigit(line[i])) break;
      status_ = status_ * 10 + (line[i] - '0');
    }
    offered_.clear();
    continues_ = false;
    head_in_ = false;
    read_ = 0;
    if (status_ == kProxyAuthRequired && tunnel_pending) ++refusals_;
    return;
  }
  if (line == "\r\n" || line == "\n") {
    head_in_ = status_ == kProxyAuthRequired && tunnel_pending;
    return;
  }
  constexpr std::string_view kName = "proxy-authenticate:";
  if (status_ != kProxyAuthRequired || line.size() < kName.size() ||
      !ascii::EqualFold(line.substr(0, kName.size()), kName)) {
    return;
  }
  for (const Challenge& challenge : Challenges(line.substr(kName.size()))) {
    AddSchemeWord(offered_, challenge.scheme);
    if (challenge.has_data && !exchange_.empty() && ascii::EqualFold(challenge.scheme, exchange_)) {
      continues_ = true;
    }
  }
}

bool ProxyReplies::Cut() {
  if (refusals_ > 1) {
    repeated_ = true;
    return true;
  }
  if (continues_ || (!head_in_ && ++read_ <= kRefusalReadLimit)) return false;
  page_dropped_ = true;
  return true;
}

}  // namespace ostrelay::curl
