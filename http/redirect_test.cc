#include "http/redirect.h"

#include <gtest/gtest.h>

namespace ostrelay::http {
namespace {

address::Url Parsed(const std::string& text) {
  Result<address::Url> url = address::ParseUrl(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : address::Url{};
}

// The error's text, or "" for a success.
std::string Cause(const Status& status) { return status.ok() ? "" : status.error().text; }

std::optional<std::string> Value(const Hop& hop, std::string_view name) {
  for (const Field& field : hop.fields) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

TEST(IsFinal, OnlyRedirectsThatCanBeFollowedGoOn) {
  for (int status : {301, 302, 303}) {
    EXPECT_FALSE(IsFinal(status, "/x")) << status;
    EXPECT_FALSE(IsFinal(status, "")) << status;  // fails as missing Location instead
  }
  for (int status : {307, 308}) {
    EXPECT_FALSE(IsFinal(status, "/x")) << status;
    EXPECT_TRUE(IsFinal(status, "")) << status;
  }
  for (int status : {200, 201, 204, 300, 304, 305, 306, 309, 400, 500}) {
    EXPECT_TRUE(IsFinal(status, "/x")) << status;
  }
}

TEST(RedirectChain, MethodAndBodyByStatus) {
  struct Case {
    const char* method;
    bool body;
    int status;
    const char* next_method;
    bool next_body;
  };
  const Case cases[] = {
      {"POST", true, 301, "GET", false},     {"POST", true, 302, "GET", false},
      {"PATCH", true, 303, "GET", false},    {"PUT", true, 303, "GET", false},
      {"GET", false, 303, "GET", false},     {"HEAD", false, 302, "HEAD", false},
      {"POST", true, 307, "POST", true},     {"PATCH", true, 308, "PATCH", true},
      {"PATCH", false, 307, "PATCH", false},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.url = "http://h/a";
    if (c.body) request.body = "bytes";
    RedirectChain chain(request, Parsed(request.url));
    EXPECT_EQ(chain.hop().with_body, c.body);
    ASSERT_EQ(Cause(chain.Follow(c.status, "/b")), "");
    EXPECT_EQ(chain.hop().method, c.next_method) << c.method << " " << c.status;
    EXPECT_EQ(chain.hop().with_body, c.next_body) << c.method << " " << c.status;
    EXPECT_EQ(chain.hop().url.String(), "http://h/b");
  }
}

TEST(RedirectChain, ABodyDroppedByA303StaysDroppedOnA307) {
  Request request{"POST", "http://h/a", {}, "bytes"};
  RedirectChain chain(request, Parsed(request.url));
  ASSERT_EQ(Cause(chain.Follow(303, "/b")), "");
  ASSERT_EQ(Cause(chain.Follow(307, "/c")), "");
  EXPECT_EQ(chain.hop().method, "GET");
  EXPECT_FALSE(chain.hop().with_body);
}

TEST(RedirectChain, CredentialFieldsStayWithTheFirstHostAndItsSubdomains) {
  struct Case {
    const char* from;
    std::vector<const char*> locations;
    bool kept;
  };
  const Case cases[] = {
      {"http://api.example/x", {"/y"}, true},
      {"http://api.example/x", {"http://API.example:80/y"}, true},
      {"http://api.example/x", {"http://eu.api.example/y"}, true},
      {"http://api.example/x", {"http://a.b.api.example/y"}, true},
      {"http://api.example/x", {"http://api.example:8080/y"}, false},
      {"http://api.example/x", {"https://api.example/y"}, false},
      {"http://api.example:443/x", {"https://api.example/y"}, true},
      {"http://api.example/x", {"http://example/y"}, false},
      {"http://api.example/x", {"http://xapi.example/y"}, false},
      {"http://api.example/x", {"http://other.test/y"}, false},
      {"http://127.0.0.1:8080/x", {"http://127.0.0.1:8080/y"}, true},
      {"http://[::1]:8080/x", {"http://[::1]:8080/y"}, true},
      // Once gone, gone: coming back to the first host does not restore them.
      {"http://api.example/x", {"http://other.test/y", "http://api.example/z"}, false},
      {"http://api.example/x", {"http://eu.api.example/y", "http://api.example/z"}, true},
  };
  for (const Case& c : cases) {
    Request request{"POST", c.from, {}, "body"};
    request.fields = {{"authorization", "key"},
                      {"Www-Authenticate", "w"},
                      {"cookie", "c"},
                      {"Cookie2", "c2"},
                      {"x-postcode", "P"}};
    RedirectChain chain(request, Parsed(request.url));
    for (const char* location : c.locations) ASSERT_EQ(Cause(chain.Follow(307, location)), "");
    const std::string where = std::string(c.from) + " -> " + c.locations.back();
    EXPECT_EQ(Value(chain.hop(), "authorization").has_value(), c.kept) << where;
    EXPECT_EQ(Value(chain.hop(), "Www-Authenticate").has_value(), c.kept) << where;
    EXPECT_EQ(Value(chain.hop(), "cookie").has_value(), c.kept) << where;
    EXPECT_EQ(Value(chain.hop(), "Cookie2").has_value(), c.kept) << where;
    EXPECT_EQ(Value(chain.hop(), "x-postcode"), "P") << where;
  }
}

TEST(RedirectChain, RefererIsThePreviousAddressWithoutUserInformationOrQuery) {
  Request request{"PATCH", "https://u:pw@store.example/f?sv=1&sig=SECRET#frag", {}, "b"};
  request.hide_query_in_errors = true;
  RedirectChain chain(request, Parsed(request.url));
  EXPECT_EQ(Value(chain.hop(), "Referer"), std::nullopt);
  ASSERT_EQ(Cause(chain.Follow(307, "https://other.example/g?sig=SECRET2")), "");
  EXPECT_EQ(Value(chain.hop(), "Referer"), "https://store.example/f");
  ASSERT_EQ(Cause(chain.Follow(307, "/h")), "");
  EXPECT_EQ(Value(chain.hop(), "Referer"), "https://other.example/g");
}

TEST(RedirectChain, NeverFromHttpsToHttp) {
  const struct {
    const char* from;
    int status;
    const char* location;
    bool refused;
  } cases[] = {
      {"https://h/a", 302, "http://h/b", true},
      {"https://h/a", 301, "HTTP://h/b", true},
      {"https://h/a", 303, "http://other/b", true},
      {"https://h/a", 307, "http://h:443/b", true},
      {"https://h/a", 308, "http://127.0.0.1/b", true},
      {"https://h/a", 302, "//other/b", false},  // stays https
      {"https://h/a", 302, "https://other/b", false},
      {"http://h/a", 302, "http://other/b", false},
      {"http://h/a", 307, "https://h/b", false},
  };
  for (const auto& c : cases) {
    Request request{"POST", c.from, {{"Authorization", "k"}}, "b"};
    RedirectChain chain(request, Parsed(request.url));
    const std::string cause = Cause(chain.Follow(c.status, c.location));
    EXPECT_EQ(!cause.empty(), c.refused) << c.from << " -> " << c.location;
    if (c.refused) {
      EXPECT_EQ(cause, "redirect from https to http refused");
      EXPECT_EQ(chain.hop().url.String(), c.from);  // nothing moved on
    }
  }
  // Later in a chain, too.
  Request request{"GET", "http://h/a", {}, std::nullopt};
  RedirectChain chain(request, Parsed(request.url));
  ASSERT_EQ(Cause(chain.Follow(302, "https://h/b")), "");
  EXPECT_EQ(Cause(chain.Follow(302, "http://h/c")), "redirect from https to http refused");
}

TEST(RedirectChain, TheCallersOwnRefererStays) {
  Request request{"GET", "http://h/a", {{"Referer", "http://mine/"}}, std::nullopt};
  RedirectChain chain(request, Parsed(request.url));
  ASSERT_EQ(Cause(chain.Follow(302, "/b")), "");
  EXPECT_EQ(Value(chain.hop(), "Referer"), "http://mine/");
}

TEST(RedirectChain, BasicCredentialsFromTheAddressWhenAuthorizationIsEmpty) {
  const std::string basic = "Basic dXNlcjpwIHc=";  // user:p w
  {
    Request request{"POST", "http://user:p%20w@h/", {{"Authorization", ""}}, ""};
    RedirectChain chain(request, Parsed(request.url));
    EXPECT_EQ(Value(chain.hop(), "Authorization"), basic);
  }
  {
    Request request{"POST", "http://user:p%20w@h/", {}, ""};
    RedirectChain chain(request, Parsed(request.url));
    EXPECT_EQ(Value(chain.hop(), "Authorization"), basic);
  }
  {
    Request request{"POST", "http://user:p%20w@h/", {{"authorization", "key"}}, ""};
    RedirectChain chain(request, Parsed(request.url));
    EXPECT_EQ(Value(chain.hop(), "authorization"), "key");
    EXPECT_EQ(Value(chain.hop(), "Authorization"), std::nullopt);
    // A redirect to another host with its own user information.
    ASSERT_EQ(Cause(chain.Follow(307, "http://user:p%20w@other/")), "");
    EXPECT_EQ(Value(chain.hop(), "authorization"), std::nullopt);
    EXPECT_EQ(Value(chain.hop(), "Authorization"), basic);
  }
}

TEST(RedirectChain, CausesThatEndTheChain) {
  Request request{"POST", "http://h/a?sig=S", {}, "b"};
  request.hide_query_in_errors = true;
  RedirectChain chain(request, Parsed(request.url));
  EXPECT_EQ(Cause(chain.Follow(302, "")), "302 response missing Location header");
  EXPECT_EQ(Cause(chain.Follow(301, "")), "301 response missing Location header");

  const std::string bad = "http://h:x/?sig=S";
  Result<address::Url> resolved = address::ResolveReference(chain.hop().url, bad);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(Cause(chain.Follow(302, bad)),
            "failed to parse Location header \"http://h:x/\": parse \"http://h:x/\": " +
                resolved.error().text);
  EXPECT_EQ(chain.hop().url.String(), "http://h/a?sig=S");  // the chain stays where it was
}

TEST(RedirectChain, TenRequestsAtMost) {
  Request request{"GET", "http://h/0", {}, std::nullopt};
  RedirectChain chain(request, Parsed(request.url));
  for (int i = 1; i < RedirectChain::kMaxRequests; ++i) {
    std::string location = "/";
    location.append(std::to_string(i));
    ASSERT_EQ(Cause(chain.Follow(302, location)), "") << i;
  }
  EXPECT_EQ(chain.hop().url.String(), "http://h/9");  // the tenth request
  EXPECT_EQ(Cause(chain.Follow(302, "/10")), "stopped after 10 redirects");
  // A missing Location on the tenth response is reported as such.
  EXPECT_EQ(Cause(chain.Follow(303, "")), "303 response missing Location header");
}

}  // namespace
}  // namespace ostrelay::http
