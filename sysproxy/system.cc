#include "sysproxy/lookup.h"
#include "sysproxy/sysproxy.h"

namespace ostrelay::sysproxy {

std::string_view SourceName(Source source) {
  switch (source) {
    case Source::kEnvironment:
      return "environment";
    case Source::kAutoConfigScript:
      return "auto-config script";
    case Source::kAutoDetect:
      return "auto-detect";
    case Source::kInternetOptions:
      return "Internet Options";
    case Source::kWinHttp:
      return "WinHTTP";
    case Source::kNone:
      break;
  }
  return "none";
}

SystemProxies::SystemProxies(const http::ProxyEnvironment& env, DecisionLog log)
    : environment_(env),
      environment_wins_(!env.http_proxy.empty() || !env.https_proxy.empty()),
      log_(std::move(log)) {
  if (!environment_wins_) system_ = MakeSystemLookup();
}

SystemProxies::~SystemProxies() = default;

Result<std::optional<http::Proxy>> SystemProxies::ProxyFor(const http::Url& target) {
  Decision decision;
  if (environment_wins_ || !system_) {
    Result<std::optional<http::Proxy>> chosen = environment_.Select(target);
    if (!chosen.ok()) return chosen;
    decision = {Source::kEnvironment, chosen.value()};
  } else if (!http::IsLoopbackHost(target.host)) {
    decision = system_->Lookup(target);
  }  // loopback stays direct
  if (log_) log_(target, decision);
  return decision.proxy;
}

}  // namespace ostrelay::sysproxy
