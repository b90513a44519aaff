// The process-wide HTTP client. One client, made once by the program, serves
// every request of a run; its Transport keeps connections for reuse. It owns
// the rules the services rely on: the request layout, field checks,
// redirects, proxies, gzip replies, time limits and the exact error texts.
#pragma once

#include <optional>

#include "address/proxy.h"
#include "base/error.h"
#include "http/message.h"

namespace ostrelay::http {

class Transport;

class Client {
 public:
  // The proxy settings are taken now, once, for every later request.
  // transport must outlive the client.
  Client(Transport& transport, const address::ProxyEnvironment& proxies);
  // The proxy of each request comes from proxies, which must outlive the
  // client.
  Client(Transport& transport, address::ProxySource& proxies);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request, follows redirects and returns the final response.
  // Errors read "Method \"ADDR\": CAUSE" or "parse \"ADDR\": REASON" as the
  // client rules state; memory exhaustion gives "out of memory". A null
  // sink ignores the body: Do returns once the final response's status and
  // fields are in (see Transport::Exchange), and the Response has no
  // body_error. What else the sink throws comes out of Do. A redirect from
  // https to http is refused.
  Result<Response> Do(const Request& request, const BodySink& sink = nullptr);

 private:
  Result<Response> Send(const Request& request, const BodySink& sink);

  Transport& transport_;
  std::optional<address::ProxySelector> environment_;  // when made from a ProxyEnvironment
  address::ProxySource* proxies_;
};

}  // namespace ostrelay::http
