#include "http/head.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/quote.h"

namespace ostrelay::http {
namespace {

bool IsTokenByte(char c) {
  return ascii::IsAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenByte);
}

}  // namespace

std::size_t FirstInvalidValueByte(std::string_view value) {
  const auto bad = std::find_if(value.begin(), value.end(),
                                [](char c) { return ascii::IsControl(c) && c != '\t'; });
  return bad == value.end() ? std::string_view::npos
                            : static_cast<std::size_t>(bad - value.begin());
}

std::string CanonicalName(std::string_view name) {
  std::string out(name);
  if (!IsToken(name)) return out;
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii::Upper(c) : ascii::Lower(c);
    upper = c == '-';
  }
  return out;
}

Status CheckFields(const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    if (!IsToken(field.name)) {
      return Error{"net/http: invalid header field name " + Quote(CanonicalName(field.name))};
    }
    if (FirstInvalidValueByte(field.value) != std::string_view::npos) {
      return Error{"net/http: invalid header field value for " + Quote(CanonicalName(field.name))};
    }
  }
  return {};
}

Status CheckMethod(std::string_view method) {
  if (IsToken(method)) return {};
  return Error{"net/http: invalid method " + Quote(method)};
}

std::string BasicCredentials(std::string_view user, std::string_view password) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(":").append(password);

  std::string out = "Basic ";
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
    unsigned bits = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      bits = bits << 8 | (j < n ? static_cast<unsigned char>(plain[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kDigits[(bits >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

std::vector<Field> HeadLines(const HeadParts& parts, const std::vector<Field>& fields) {
  std::optional<std::string> user_agent;
  std::vector<Field> sorted;
  sorted.reserve(fields.size());
  for (const Field& field : fields) {
    Field line{CanonicalName(field.name), std::string(ascii::TrimBlanks(field.value))};
    if (line.name == "User-Agent") {
      if (!user_agent) user_agent = std::move(line.value);
    } else if (line.name != "Host" && line.name != "Content-Length" &&
               line.name != "Transfer-Encoding" && line.name != "Trailer") {
      sorted.push_back(std::move(line));
    }
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Field& a, const Field& b) { return a.name < b.name; });

  std::vector<Field> lines;
  lines.reserve(sorted.size() + 5);
  lines.push_back({"Host", parts.host});
  if (!user_agent) {
    lines.push_back({"User-Agent", parts.user_agent});
  } else if (!user_agent->empty()) {
    lines.push_back({"User-Agent", std::move(*user_agent)});
  }
  if (parts.content_length)
    lines.push_back({"Content-Length", std::to_string(*parts.content_length)});
  lines.insert(lines.end(), std::make_move_iterator(sorted.begin()),
               std::make_move_iterator(sorted.end()));
  lines.push_back({"Accept-Encoding", "gzip"});
  if (!parts.proxy_authorization.empty()) {
    lines.push_back({"Proxy-Authorization", parts.proxy_authorization});
  }
  return lines;
}

}  // namespace ostrelay::http
