#include "libcurl/proxy_replies.h"

#include <gtest/gtest.h>

namespace ostrelay::curl {
namespace {

TEST(Challenges, SchemeWordsAsSentWithOrWithoutData) {
  const struct {
    const char* value;
    std::vector<std::pair<std::string, bool>> want;
  } cases[] = {
      {" NTLM", {{"NTLM", false}}},
      {" NTLM TlRMTVNTUAACAAAA==", {{"NTLM", true}}},
      {" Basic realm=\"relay, inc\", Bearer", {{"Basic", true}, {"Bearer", false}}},
      {" Digest realm=\"a\", qop=\"auth\", nonce=\"x,y\", Negotiate",
       {{"Digest", true}, {"Negotiate", false}}},
      {" Bearer realm = \"corp\" , error=\"invalid_token\"", {{"Bearer", true}}},
      {" X-Corp-Sso", {{"X-Corp-Sso", false}}},
      {" , ,\"quoted\", Basic", {{"Basic", false}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const Challenge& challenge : Challenges(c.value)) {
      got.emplace_back(challenge.scheme, challenge.has_data);
    }
    EXPECT_EQ(got, c.want) << c.value;
  }
}

TEST(AddSchemeWord, OnceInAnyCaseShortAndFewAtMost) {
  std::vector<std::string> words;
  AddSchemeWord(words, "NTLM");
  AddSchemeWord(words, "ntlm");
  AddSchemeWord(words, std::string(100, 'x'));
  EXPECT_EQ(words, (std::vector<std::string>{"NTLM", std::string(kSchemeWordLimit, 'x')}));
  // append, not "S" + to_string: GCC 12 at -O3 gives a false -Wrestrict
  // for a literal added to a temporary string.
  for (int i = 0; i < 20; ++i) AddSchemeWord(words, std::string("S").append(std::to_string(i)));
  EXPECT_EQ(words.size(), kOfferedWordLimit);
}

// Reads n bytes of a refusal; the count read before the cut, or n.
std::size_t ReadPage(ProxyReplies& replies, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (replies.Cut()) return i;
  }
  return n;
}

TEST(ProxyReplies, ARefusalPageIsDroppedOnceItsHeadIsIn) {
  ProxyReplies replies;
  replies.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", true);
  replies.Line("Proxy-Authenticate: Basic realm=\"x\"\r\n", true);
  EXPECT_EQ(ReadPage(replies, 100), 100u);  // the head is still coming
  replies.Line("Proxy-Authenticate: Bearer\r\n", true);
  EXPECT_FALSE(replies.page_dropped());
  replies.Line("\r\n", true);
  EXPECT_EQ(ReadPage(replies, 1 << 20), 0u);
  EXPECT_TRUE(replies.page_dropped());
  EXPECT_FALSE(replies.repeated());
  EXPECT_EQ(replies.offered(), (std::vector<std::string>{"Basic", "Bearer"}));
}

TEST(ProxyReplies, UnseenLinesLeaveTheReadLimit) {
  ProxyReplies replies;  // Basic log-on: no lines reach it
  EXPECT_EQ(ReadPage(replies, 1 << 20), kRefusalReadLimit);
  EXPECT_TRUE(replies.page_dropped());
}

TEST(ProxyReplies, TheChallengeAnExchangeGoesOnWithIsReadWhole) {
  ProxyReplies replies("NTLM");
  replies.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", true);
  replies.Line("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n", true);
  replies.Line("\r\n", true);
  EXPECT_EQ(ReadPage(replies, 1 << 20), 1u << 20);
  // The answer to the completed exchange: a fresh challenge ends it.
  replies.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", true);
  replies.Line("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n", true);
  EXPECT_EQ(ReadPage(replies, 10), 0u);
  EXPECT_TRUE(replies.repeated());
}

TEST(ProxyReplies, AnotherSchemesChallengeOrAnOriginsAnswerCountsNot) {
  ProxyReplies probe;  // no exchange under way: a token does not lift the bound
  probe.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", true);
  probe.Line("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n", true);
  probe.Line("\r\n", true);
  EXPECT_EQ(ReadPage(probe, 1 << 20), 0u);

  ProxyReplies forwarded("NTLM");  // 407s of a forwarded request: no CONNECT
  forwarded.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", false);
  forwarded.Line("HTTP/1.1 407 Proxy Authentication Required\r\n", false);
  forwarded.Line("proxy-authenticate: ntlm\r\n", false);
  EXPECT_FALSE(forwarded.Cut());
  EXPECT_EQ(forwarded.offered(), (std::vector<std::string>{"ntlm"}));

  ProxyReplies established;  // fields of a 200 are no offer
  established.Line("HTTP/1.1 200 Connection established\r\n", true);
  established.Line("Proxy-Authenticate: Basic\r\n", true);
  EXPECT_TRUE(established.offered().empty());
}

}  // namespace
}  // namespace ostrelay::curl
