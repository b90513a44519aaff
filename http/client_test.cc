// The client's failures that come before anything is sent: they need no
// server. Requests that reach the wire are tested against real servers in
// tests/integration.
#include "http/client.h"

#include <gtest/gtest.h>

#include "address/url.h"
#include "http/transport.h"

namespace ostrelay::http {
namespace {

// Every case here fails before anything is sent.
class NoWire final : public Transport {
 public:
  Result<Reply> Exchange(const WireRequest& request, const BodySink&) override {
    ADD_FAILURE() << "sent: " << request.method << " " << request.target;
    return Error{"sent"};
  }
};

std::string Failure(const Request& request) {
  NoWire wire;
  Client client(wire, address::ProxyEnvironment{});
  Result<Response> response = client.Do(request);
  EXPECT_FALSE(response.ok()) << request.url;
  return response.ok() ? "" : response.error().text;
}

TEST(ClientErrors, AddressesTheParserRejects) {
  Request request{"POST", "http://h:x/api/job/create", {}, ""};
  Result<address::Url> parsed = address::ParseUrl(request.url);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(Failure(request), "parse \"http://h:x/api/job/create\": " + parsed.error().text);

  // A password shows as ***, and with hide_query_in_errors the query is left out.
  request = {"PUT", "http://u:pw@h:x/f?sig=SECRET&resource=file", {}, "", true};
  const std::string text = Failure(request);
  EXPECT_TRUE(text.starts_with("parse \"http://u:***@h:x/f\": ")) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("pw"), std::string::npos);

  // The parser reads the part before a fragment, and the error names that part.
  request = {"POST", "http://h:x/api/job/create#frag", {}, ""};
  EXPECT_EQ(Failure(request), "parse \"http://h:x/api/job/create\": " + parsed.error().text);
}

TEST(ClientErrors, SchemeAndHostChecks) {
  const struct {
    Request request;
    const char* text;
  } cases[] = {
      {{"POST", "/api/job/create", {}, ""},
       "Post \"/api/job/create\": unsupported protocol scheme \"\""},
      {{"PUT", "ftp://h/f", {}, ""}, "Put \"ftp://h/f\": unsupported protocol scheme \"ftp\""},
      {{"PATCH", "http:///f", {}, ""}, "Patch \"http:///f\": http: no Host in request URL"},
      {{"PATCH", "https:///f?sig=S", {}, "", true},
       "Patch \"https:///f\": http: no Host in request URL"},
      {{"delete", "ftp://h/", {}, std::nullopt},
       "Delete \"ftp://h/\": unsupported protocol scheme \"ftp\""},
      // The scheme is checked before the fields.
      {{"POST", "ftp://h/", {{"X-A", "\n"}}, ""},
       "Post \"ftp://h/\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Failure(c.request), c.text);
}

TEST(ClientErrors, InvalidFieldValueNamesTheFieldNeverTheValue) {
  // Were anything sent, the transport would fail the test.
  Request request{"POST", "http://127.0.0.1:9/api/job/create", {}, "{}"};
  request.fields = {{"Authorization", "s3cret-key"},
                    {"x-vqt-uk-segment-id", "SEG"},
                    {"x-postcode", "AB1\r\nX-Injected: s3cret-key"}};
  EXPECT_EQ(Failure(request),
            "Post \"http://127.0.0.1:9/api/job/create\": "
            "net/http: invalid header field value for \"X-Postcode\"");
  request.method = "BAD METHOD";
  request.fields.clear();
  EXPECT_EQ(
      Failure(request),
      "Bad method \"http://127.0.0.1:9/api/job/create\": net/http: invalid method \"BAD METHOD\"");
}

// Answers the first request with a redirect to b.example, the rest with 200;
// notes where each went and through which proxy.
class TwoHops final : public Transport {
 public:
  std::vector<std::string> sent;
  Result<Reply> Exchange(const WireRequest& request, const BodySink&) override {
    sent.push_back(request.url->host + " via " +
                   (request.proxy ? request.proxy->url.HostPort() : std::string("direct")) + ": " +
                   request.target);
    if (sent.size() == 1) return Reply{302, "https://b.example/next", std::nullopt};
    return Reply{200, "", std::nullopt};
  }
};

// A proxy for a.example, direct for the rest, or a refusal for c.example.
class PerHost final : public address::ProxySource {
 public:
  std::vector<std::string> asked;
  Result<std::optional<address::Proxy>> ProxyFor(const address::Url& target) override {
    asked.push_back(target.host);
    if (target.host == "c.example") return Error{"no proxy decision"};
    if (target.host != "a.example") return std::optional<address::Proxy>();
    return std::optional<address::Proxy>(
        address::Proxy{address::ParseUrl("http://proxy.example:3128").value()});
  }
};

TEST(ClientProxies, EachRequestOfAChainIsLookedUpOnItsOwn) {
  TwoHops wire;
  PerHost proxies;
  Client client(wire, proxies);
  Result<Response> response = client.Do({"GET", "http://a.example/first", {}, std::nullopt});
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(proxies.asked, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(wire.sent,
            (std::vector<std::string>{"a.example via proxy.example:3128: http://a.example/first",
                                      "b.example via direct: /next"}));
}

TEST(ClientProxies, ARefusalOfTheSourceFailsBeforeSending) {
  NoWire wire;
  PerHost proxies;
  Client client(wire, proxies);
  Result<Response> response = client.Do({"POST", "https://c.example/x", {}, ""});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text, "Post \"https://c.example/x\": no proxy decision");
}

}  // namespace
}  // namespace ostrelay::http
