// Proxy choice from the environment: HTTP_PROXY/http_proxy,
// HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy and the REQUEST_METHOD guard.
// The settings are read once; the choice for each request is pure.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/url.h"

namespace ostrelay::http {

struct ProxyEnvironment {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
  bool cgi = false;         // REQUEST_METHOD is set and non-empty

  // Reads the variables through getenv (a variable's value, "" when unset).
  static ProxyEnvironment Read(const std::function<std::string(std::string_view)>& getenv);
};

// A chosen proxy: scheme "http", "https" or "socks5", with credentials.
struct Proxy {
  Url url;
};

class ProxySelector {
 public:
  explicit ProxySelector(const ProxyEnvironment& env);

  // The proxy for a request to target, nullopt for a direct connection, or
  // an error (the REQUEST_METHOD guard). target's scheme is http or https.
  Result<std::optional<Proxy>> Select(const Url& target) const;

  // Whether NO_PROXY, localhost or loopback exempts host:port (port as the
  // request would connect).
  bool Bypass(std::string_view host, std::string_view port) const;

 private:
  ProxyEnvironment env_;
  // parsed forms, filled by the constructor
  std::optional<Url> http_;
  std::optional<Url> https_;
  struct Impl;
  std::shared_ptr<const Impl> no_proxy_;
};

}  // namespace ostrelay::http
