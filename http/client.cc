#include "http/client.h"

#include "address/proxy.h"
#include "address/url.h"
#include "base/ascii.h"
#include "base/out_of_memory.h"
#include "base/quote.h"
#include "http/head.h"
#include "http/redirect.h"
#include "http/transport.h"

#ifndef OSTRELAY_VERSION
#error "OSTRELAY_VERSION must be defined by the build"
#endif

namespace ostrelay::http {
namespace {

constexpr char kUserAgent[] = "ostrelay/" OSTRELAY_VERSION;

// "POST" -> "Post": the method as errors name it.
std::string Op(std::string_view method) {
  std::string op = ascii::Lower(method.empty() ? "GET" : method);
  op[0] = ascii::Upper(op[0]);
  return op;
}

WireRequest Compose(const Request& request, const Hop& hop,
                    const std::optional<address::Proxy>& proxy) {
  const address::Url& url = hop.url;
  // An http request through an http(s) proxy is forwarded by it and names the
  // whole address; anything else goes through a tunnel or directly.
  const bool forwarded = proxy && proxy->url.scheme != "socks5" && url.scheme == "http";

  WireRequest wire;
  wire.method = hop.method;
  wire.url = &url;
  if (forwarded) wire.target.append(url.scheme).append("://").append(url.HostPort());
  wire.target.append(url.RequestTarget());
  HeadParts parts;
  parts.host = url.HostPort();
  parts.user_agent = kUserAgent;
  if (hop.with_body) {
    wire.body = request.body;
    parts.content_length = request.body->size();
  } else {
    wire.zero_length_on_http2 =
        hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  }
  if (forwarded && proxy->url.has_user) {
    parts.proxy_authorization = BasicCredentials(proxy->url.user, proxy->url.password);
  }
  wire.head = HeadLines(parts, hop.fields);
  wire.proxy = proxy ? &*proxy : nullptr;
  wire.user_agent = kUserAgent;
  if (url.has_password) wire.secrets.push_back(url.password);
  if (request.hide_query_in_errors && url.has_query) wire.secrets.push_back(url.query);
  if (proxy && proxy->url.has_password) wire.secrets.push_back(proxy->url.password);
  wire.stall_limit = request.stall_limit;
  return wire;
}

}  // namespace

Client::Client(Transport& transport, const address::ProxyEnvironment& proxies)
    : transport_(transport), environment_(std::in_place, proxies), proxies_(&*environment_) {}

Client::Client(Transport& transport, address::ProxySource& proxies)
    : transport_(transport), proxies_(&proxies) {}

Result<Response> Client::Do(const Request& request, const BodySink& sink) {
  return CatchOutOfMemory([&] { return Send(request, sink); });
}

Result<Response> Client::Send(const Request& request, const BodySink& sink) {
  const bool hide_query = request.hide_query_in_errors;

  Result<address::Url> url = address::ParseUrl(request.url);
  if (!url.ok()) {
    // The parser reads the address before any fragment, and names that part
    // unless the fragment itself is at fault.
    std::string_view named = request.url;
    if (const auto hash = named.find('#');
        hash != named.npos && !address::ParseUrl(named.substr(0, hash)).ok()) {
      named = named.substr(0, hash);
    }
    return Error{"parse " + Quote(address::ForDisplay(named, hide_query)) + ": " +
                 url.error().text};
  }

  RedirectChain chain(request, std::move(url).value());
  for (;;) {
    const Hop& hop = chain.hop();
    // Names the request before the cause; the class is the cause's.
    const auto fail = [&](const Error& cause) {
      return Prefixed(
          Op(request.method) + " " + Quote(address::ForDisplay(hop.address, hide_query)) + ": ",
          cause);
    };
    // The checks that stop a request before anything of it goes out.
    if (hop.url.scheme != "http" && hop.url.scheme != "https") {
      return fail(Error{"unsupported protocol scheme " + Quote(hop.url.scheme)});
    }
    if (Status s = CheckFields(hop.fields); !s.ok()) return fail(s.error());
    if (Status s = CheckMethod(hop.method); !s.ok()) return fail(s.error());
    if (hop.url.host.empty()) return fail(Error{"http: no Host in request URL"});
    Result<std::optional<address::Proxy>> proxy = proxies_->ProxyFor(hop.url);
    if (!proxy.ok()) return fail(proxy.error());

    const WireRequest wire = Compose(request, hop, proxy.value());
    Result<Reply> reply = transport_.Exchange(wire, sink);
    if (!reply.ok()) return fail(reply.error());
    if (IsFinal(reply->status, reply->location)) {
      if (!sink) return Response{reply->status, std::nullopt};
      return Response{reply->status, std::move(reply->body_error)};
    }
    // A failed step names the address that answered with the redirect.
    if (Status s = chain.Follow(reply->status, reply->location); !s.ok()) {
      return fail(s.error());
    }
  }
}

}  // namespace ostrelay::http
