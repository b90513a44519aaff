// Proxy choice from the environment: HTTP_PROXY/http_proxy,
// HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy and the REQUEST_METHOD guard.
// The settings are read once; the choice for each request is pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/ip.h"
#include "address/url.h"
#include "base/error.h"

namespace ostrelay::address {

struct ProxyEnvironment {
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy
  std::string no_proxy;     // NO_PROXY, else no_proxy
  bool cgi = false;         // REQUEST_METHOD is set and non-empty

  // Reads the variables through getenv (a variable's value, "" when unset).
  static ProxyEnvironment Read(const std::function<std::string(std::string_view)>& getenv);
};

// The NO_PROXY entries, as read once.
struct NoProxyList {
  using Ip = IpBytes;  // IPv4 in its IPv4-mapped form
  struct Network {
    Ip ip;  // masked
    Ip mask;
  };
  struct Address {
    Ip ip;
    std::string port;  // empty: any
  };
  struct Domain {
    std::string suffix;  // ".example.com"
    bool itself;         // also example.com itself
    std::string port;    // empty: any
  };
  bool all = false;  // "*"
  std::vector<Network> networks;
  std::vector<Address> addresses;
  std::vector<Domain> domains;
};

// A chosen proxy: scheme "http", "https" or "socks5", with credentials.
struct Proxy {
  Url url;
};

// Whether host is "localhost" (any case) or a loopback address: never
// reached through a proxy.
bool IsLoopbackHost(std::string_view host);

// Where the client gets the proxy of each request it sends (each hop of a
// redirect chain is looked up on its own).
class ProxySource {
 public:
  virtual ~ProxySource() = default;
  // As ProxySelector::Select.
  virtual Result<std::optional<Proxy>> ProxyFor(const Url& target) = 0;
};

class ProxySelector : public ProxySource {
 public:
  explicit ProxySelector(const ProxyEnvironment& env);

  Result<std::optional<Proxy>> ProxyFor(const Url& target) override { return Select(target); }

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
  NoProxyList no_proxy_;
};

}  // namespace ostrelay::address
