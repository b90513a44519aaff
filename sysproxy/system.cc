#include "address/proxy_list.h"
#include "sysproxy/lookup.h"
#include "sysproxy/sysproxy.h"

namespace ostrelay::sysproxy {
namespace {

// text cut after 100 characters, followed by "..." when it was longer.
std::string Cut(std::string text) {
  constexpr std::size_t kShown = 100;
  if (text.size() <= kShown) return text;
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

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

std::optional<Decision> Choose(Source source, const ProxyLists& lists, const address::Url& target,
                               std::vector<std::string>& refused) {
  for (const std::string* list : {&lists.proxy, &lists.bypass}) {
    if (list->size() > kLongestList) {
      refused.push_back(std::string(SourceName(source)) + ", refused a list of " +
                        std::to_string(list->size()) +
                        " bytes, over 64 KiB: " + address::ShownInLog(*list));
      return std::nullopt;
    }
  }
  Decision decision{source, std::nullopt, {}};
  if (address::BypassListMatches(lists.bypass, target.scheme, target.host,
                                 target.EffectivePort())) {
    return decision;
  }
  std::vector<std::string> skipped;
  if (std::optional<address::Url> proxy =
          address::ProxyFromList(lists.proxy, target.scheme, &skipped)) {
    decision.proxy = address::Proxy{*proxy};
  }
  for (const std::string& entry : skipped) {
    refused.push_back(std::string(SourceName(source)) + ", " + entry);
  }
  return decision;
}

std::vector<std::string> DecisionLines(const address::Url& target, const Decision& decision) {
  const std::string head = "Proxy for " + target.scheme + "://" + target.HostPort() + ": ";
  std::vector<std::string> lines;
  for (const std::string& refused : decision.refused) lines.push_back(head + refused);
  std::string line = head + std::string(SourceName(decision.source)) + ", ";
  if (decision.proxy) {
    line += Cut(decision.proxy->url.scheme + "://" + decision.proxy->url.HostPort());
  } else {
    line += "direct";
  }
  lines.push_back(std::move(line));
  return lines;
}

SystemProxies::SystemProxies(const address::ProxyEnvironment& env, DecisionLog log)
    : environment_(env),
      environment_wins_(!env.http_proxy.empty() || !env.https_proxy.empty()),
      log_(std::move(log)) {
  if (!environment_wins_) system_ = MakeSystemLookup();
}

SystemProxies::~SystemProxies() = default;

Result<std::optional<address::Proxy>> SystemProxies::ProxyFor(const address::Url& target) {
  Decision decision;
  if (environment_wins_ || !system_) {
    Result<std::optional<address::Proxy>> chosen = environment_.Select(target);
    if (!chosen.ok()) return chosen;
    decision = {Source::kEnvironment, chosen.value(), {}};
  } else if (!address::IsLoopbackHost(target.host)) {
    decision = system_->Lookup(target);
  }  // loopback stays direct
  if (log_) log_(target, decision);
  return decision.proxy;
}

}  // namespace ostrelay::sysproxy
