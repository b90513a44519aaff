// The proxy source "system": the proxy settings of the operating system, for
// each request address on its own. The environment's proxy variables win
// when any of them is set; otherwise Windows' settings are asked in the
// order Windows' own clients ask them; elsewhere the environment is all
// there is. Loopback is always direct.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/proxy.h"
#include "address/url.h"
#include "base/error.h"

namespace ostrelay::sysproxy {

// Where a decision came from.
enum class Source {
  kEnvironment,       // the proxy variables
  kAutoConfigScript,  // the script named in Internet Options (PAC)
  kAutoDetect,        // the script found by auto-detection (WPAD)
  kInternetOptions,   // the fixed proxy of Internet Options
  kWinHttp,           // the machine's WinHTTP setting
  kNone,              // no setting applies
};

// "environment", "auto-config script", "auto-detect", "Internet Options",
// "WinHTTP", "none".
std::string_view SourceName(Source source);

struct Decision {
  Source source = Source::kNone;
  std::optional<address::Proxy> proxy;  // nullopt: direct
  // What the lookup refused on its way, each as "<source>, <what and why>":
  // list entries it skipped, and settings over their bounds, which gave way
  // to the next source.
  std::vector<std::string> refused;
};

// Told of every decision, with the address it was made for.
using DecisionLog = std::function<void(const address::Url& target, const Decision& decision)>;

// The log lines of a decision, each beginning "Proxy for <scheme>://<host
// and port>: ": one for each refused item, then the source and the proxy
// as "<scheme>://<host and port>" (no user information; cut after 100
// characters, followed by "...") or "direct".
std::vector<std::string> DecisionLines(const address::Url& target, const Decision& decision);

class SystemLookup;

class SystemProxies final : public address::ProxySource {
 public:
  SystemProxies(const address::ProxyEnvironment& env, DecisionLog log);
  ~SystemProxies() override;
  SystemProxies(const SystemProxies&) = delete;
  SystemProxies& operator=(const SystemProxies&) = delete;

  // The environment's errors (the REQUEST_METHOD guard) come back as they
  // do from address::ProxySelector; the system's own lookups never fail: a
  // source that cannot answer gives way to the next.
  Result<std::optional<address::Proxy>> ProxyFor(const address::Url& target) override;

 private:
  address::ProxySelector environment_;
  bool environment_wins_;
  std::unique_ptr<SystemLookup> system_;  // null where the system has none
  DecisionLog log_;
};

}  // namespace ostrelay::sysproxy
