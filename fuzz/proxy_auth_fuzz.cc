// A proxy's refusal as the log-on reads it: the Proxy-Authenticate reader,
// the words a refusal keeps, the bounds on a refusal page and the choice of
// the next scheme. The input, split at NUL bytes, gives the word of the
// exchange under way (empty: none), then Proxy-Authenticate values, the last
// byte of each choosing how it is sent. Checked beyond "no crash":
//  - each challenge's scheme is a non-empty run of token characters that
//    the value holds; a value has no more challenges than comma-separated
//    items;
//  - blanks around the value, and the letter case of the value or of the
//    field name, change nothing but the case of the words;
//  - two values joined by a comma give the schemes of both, in order, when
//    the first holds no quote;
//  - the words a 407 keeps are those of its challenges in order, without a
//    repeat in any letter case, at most kOfferedWordLimit of them, each cut
//    to kSchemeWordLimit bytes; a reply other than 407 keeps none;
//  - with no exchange under way, a refusal page is cut within
//    kRefusalReadLimit bytes, at once when its head is in; a second 407 in
//    one attempt ends it as repeated;
//  - the schemes chosen one after another from an offer are distinct, each
//    one offered and possible, Basic only when offered alone with a user,
//    and there are at most three.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "libcurl/proxy_auth.h"
#include "libcurl/proxy_replies.h"

namespace {

using ostrelay::curl::Challenge;
using ostrelay::curl::Challenges;
using ostrelay::curl::LogonAbilities;
using ostrelay::curl::ProxyLogonScheme;
using ostrelay::curl::ProxyReplies;

bool IsToken(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

std::vector<std::string> Schemes(const std::vector<Challenge>& challenges, bool upper = false) {
  std::vector<std::string> schemes;
  schemes.reserve(challenges.size());
  for (const Challenge& c : challenges) schemes.push_back(upper ? Upper(c.scheme) : c.scheme);
  return schemes;
}

void CheckValue(std::string_view value) {
  const std::string note = "value \"" + std::string(value) + "\"";
  const std::vector<Challenge> challenges = Challenges(value);
  std::size_t commas = 0;
  for (char c : value) commas += c == ',';
  FUZZ_CHECK(challenges.size() <= commas + 1, note);
  for (const Challenge& c : challenges) {
    FUZZ_CHECK(!c.scheme.empty(), note);
    for (char ch : c.scheme) FUZZ_CHECK(IsToken(ch), note + ": scheme \"" + c.scheme + "\"");
    FUZZ_CHECK(value.find(c.scheme) != std::string_view::npos, note + ": " + c.scheme);
  }

  const std::vector<Challenge> padded = Challenges(" \t" + std::string(value) + "\t ");
  FUZZ_CHECK(Schemes(padded) == Schemes(challenges), note + " (padded)");
  const std::vector<Challenge> upper = Challenges(Upper(value));
  FUZZ_CHECK(Schemes(upper) == Schemes(challenges, true), note + " (upper case)");
  for (std::size_t i = 0; i < challenges.size() && i < padded.size() && i < upper.size(); ++i) {
    FUZZ_CHECK(padded[i].has_data == challenges[i].has_data, note + " (padded)");
    FUZZ_CHECK(upper[i].has_data == challenges[i].has_data, note + " (upper case)");
  }
}

void CheckJoined(std::string_view first, std::string_view second) {
  if (first.find('"') != std::string_view::npos) return;
  std::vector<std::string> both = Schemes(Challenges(first));
  const std::vector<std::string> rest = Schemes(Challenges(second));
  both.insert(both.end(), rest.begin(), rest.end());
  const std::string joined = std::string(first) + "," + std::string(second);
  FUZZ_CHECK(Schemes(Challenges(joined)) == both, "joined \"" + joined + "\"");
}

// The words kept from these values, by the reference rule.
std::vector<std::string> Kept(const std::vector<std::string>& values) {
  std::vector<std::string> words;
  for (const std::string& value : values) {
    for (const Challenge& c : Challenges(value)) {
      const std::string word = c.scheme.substr(0, ostrelay::curl::kSchemeWordLimit);
      bool seen = false;
      for (const std::string& w : words) seen = seen || EqualFold(w, word);
      if (!seen && words.size() < ostrelay::curl::kOfferedWordLimit) words.push_back(word);
    }
  }
  return words;
}

// One attempt's 407 with these values as its Proxy-Authenticate fields;
// each value's last byte picks the field name's case and the line end.
ProxyReplies Refusal(const std::string& exchange, const std::vector<std::string>& values,
                     bool head_in, int status = 407) {
  ProxyReplies replies(exchange);
  replies.Line("HTTP/1.1 " + std::to_string(status) + " Proxy Authentication Required\r\n", true);
  for (const std::string& value : values) {
    const unsigned char pick = value.empty() ? 0 : static_cast<unsigned char>(value.back());
    const std::string name = (pick & 1) ? "PROXY-AUTHENTICATE:" : "Proxy-Authenticate:";
    replies.Line(name + value + ((pick & 2) ? "\n" : "\r\n"), true);
  }
  if (head_in) replies.Line("\r\n", true);
  return replies;
}

void CheckReplies(const std::string& exchange, const std::vector<std::string>& values) {
  const std::string note =
      "exchange \"" + exchange + "\", " + std::to_string(values.size()) + " values";
  // The reference reads the value as the field gives it: up to the line end.
  std::vector<std::string> as_read;
  for (const std::string& value : values) {
    const unsigned char pick = value.empty() ? 0 : static_cast<unsigned char>(value.back());
    as_read.push_back(value + ((pick & 2) ? "\n" : "\r\n"));
  }
  const std::vector<std::string> expected = Kept(as_read);

  ProxyReplies replies = Refusal(exchange, values, false);
  FUZZ_CHECK(replies.offered() == expected, note);
  FUZZ_CHECK(replies.offered().size() <= ostrelay::curl::kOfferedWordLimit, note);
  for (const std::string& word : replies.offered()) {
    FUZZ_CHECK(!word.empty() && word.size() <= ostrelay::curl::kSchemeWordLimit, note);
  }
  FUZZ_CHECK(Refusal(exchange, values, false, 401).offered().empty(), note + " (401)");
  FUZZ_CHECK(Refusal(exchange, values, false, 200).offered().empty(), note + " (200)");

  if (exchange.empty()) {
    // The page is read up to its limit, and no further.
    bool cut = false;
    for (std::size_t i = 0; i <= ostrelay::curl::kRefusalReadLimit && !cut; ++i)
      cut = replies.Cut();
    FUZZ_CHECK(cut && replies.page_dropped(), note + " (page read past its limit)");
    ProxyReplies whole = Refusal(exchange, values, true);
    FUZZ_CHECK(whole.Cut() && whole.page_dropped(), note + " (head in, page still read)");
  }
  // A second 407 within the attempt ends it, whatever it offers.
  ProxyReplies twice = Refusal(exchange, values, true);
  twice.Line("HTTP/1.1 407 Again\r\n", true);
  FUZZ_CHECK(twice.Cut() && twice.repeated(), note + " (second 407)");
}

void CheckChoice(const std::vector<std::string>& words, unsigned char flags) {
  const unsigned long offered = ostrelay::curl::OfferedBits(words);
  LogonAbilities can;
  can.negotiate = (flags & 1) != 0;
  can.ntlm = (flags & 2) != 0;
  can.ntlm_as_account = can.ntlm && (flags & 4) != 0;
  const bool has_user = (flags & 8) != 0;
  const std::string note =
      "offer bits " + std::to_string(offered) + " flags " + std::to_string(flags);
  std::vector<ProxyLogonScheme> tried;
  for (;;) {
    const ProxyLogonScheme next = ostrelay::curl::NextScheme(offered, can, has_user, tried);
    if (next == ProxyLogonScheme::kNone) break;
    for (ProxyLogonScheme t : tried) FUZZ_CHECK(t != next, note + " (chosen twice)");
    switch (next) {
      case ProxyLogonScheme::kNegotiate:
        FUZZ_CHECK((offered & CURLAUTH_NEGOTIATE) && can.negotiate, note);
        break;
      case ProxyLogonScheme::kNtlm:
        FUZZ_CHECK((offered & CURLAUTH_NTLM) && can.ntlm && (has_user || can.ntlm_as_account),
                   note);
        break;
      case ProxyLogonScheme::kBasic:
        FUZZ_CHECK(offered == CURLAUTH_BASIC && has_user, note);
        break;
      case ProxyLogonScheme::kNone:
        break;
    }
    tried.push_back(next);
    FUZZ_CHECK(tried.size() <= 3, note);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts =
      ostrelay_fuzz::SplitAtNul({reinterpret_cast<const char*>(data), size});
  const std::string exchange = parts[0].substr(0, 16);
  const std::vector<std::string> values(parts.begin() + 1, parts.end());
  for (const std::string& value : values) CheckValue(value);
  if (values.size() >= 2) CheckJoined(values[0], values[1]);
  CheckReplies(exchange, values);
  std::vector<std::string> words;
  for (const std::string& value : values) {
    for (const Challenge& c : Challenges(value)) words.push_back(c.scheme);
  }
  CheckChoice(words, parts[0].empty() ? 0 : static_cast<unsigned char>(parts[0][0]));
  return 0;
}
