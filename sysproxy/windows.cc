// Windows' proxy settings through WinHTTP, in the order Windows' own
// clients ask them: the Internet Options of the account the program runs
// as (auto-detection, then the auto-config script, then the fixed proxy
// with its bypass list), then the machine's WinHTTP setting.
//
// The automatic lookups (WPAD and PAC) may wait on servers that never
// answer, and WinHTTP's own limits are long and not the program's to set.
// Each runs on a worker thread of its own that the caller waits for until
// the run's budget for automatic lookups is spent, 30 s in all; a cut
// lookup is abandoned (the thread ends when WinHTTP lets it, or with the
// process), counts as failed, and no automatic lookup is started after it.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows_text.h"
#include "sysproxy/lookup.h"

namespace ostrelay::sysproxy {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAutomaticBudget = std::chrono::seconds(30);

// Takes a string that WinHTTP allocated, and frees it.
std::string Take(wchar_t* text) {
  std::string out = text != nullptr ? platform::Narrow(text) : std::string();
  if (text) GlobalFree(text);
  return out;
}

// What one automatic lookup found: nothing (failed or cut), or a list.
struct Outcome {
  bool done = false;
  bool found = false;
  ProxyLists list;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable finished;
  Outcome outcome;
};

// Runs on a detached thread, which owns the arguments until this returns.
void RunAutomatic(const std::shared_ptr<Shared>& shared, const std::wstring& address, DWORD flags,
                  const std::wstring& script) {
  Outcome outcome;
  HINTERNET session = WinHttpOpen(L"ostrelay", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) {
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
      options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session, address.c_str(), &options, &info)) {
      outcome.found = true;
      outcome.list.proxy = Take(info.lpszProxy);
      outcome.list.bypass = Take(info.lpszProxyBypass);
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) outcome.list.proxy.clear();
    }
    WinHttpCloseHandle(session);
  }
  outcome.done = true;
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->outcome = std::move(outcome);
  shared->finished.notify_all();
}

class WindowsLookup final : public SystemLookup {
 public:
  WindowsLookup() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
      auto_detect_ = user.fAutoDetect != FALSE;
      script_ = Take(user.lpszAutoConfigUrl);
      user_.proxy = Take(user.lpszProxy);
      user_.bypass = Take(user.lpszProxyBypass);
    }
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
      std::string proxy = Take(machine.lpszProxy);
      std::string bypass = Take(machine.lpszProxyBypass);
      if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) machine_ = {proxy, bypass};
    }
  }

  Decision Lookup(const address::Url& target) override {
    // The script sees the scheme, host and port: the path and query (a
    // storage address's carries its signature) stay with the program.
    const std::wstring address = platform::Wide(target.scheme + "://" + target.HostPort() + "/");
    std::vector<std::string> refused;
    std::optional<Decision> decision;
    if (auto_detect_) {
      if (std::optional<ProxyLists> lists = Automatic(address, WINHTTP_AUTOPROXY_AUTO_DETECT, {})) {
        decision = Choose(Source::kAutoDetect, *lists, target, refused);
      }
    }
    if (!decision && !script_.empty()) {
      if (std::optional<ProxyLists> lists =
              Automatic(address, WINHTTP_AUTOPROXY_CONFIG_URL, platform::Wide(script_))) {
        decision = Choose(Source::kAutoConfigScript, *lists, target, refused);
      }
    }
    if (!decision && !user_.proxy.empty()) {
      decision = Choose(Source::kInternetOptions, user_, target, refused);
    }
    if (!decision && !machine_.proxy.empty()) {
      decision = Choose(Source::kWinHttp, machine_, target, refused);
    }
    Decision out = decision.value_or(Decision{});
    out.refused = std::move(refused);
    return out;
  }

 private:
  // One automatic lookup within what is left of the budget; nullopt when it
  // failed or was cut.
  std::optional<ProxyLists> Automatic(const std::wstring& address, DWORD flags,
                                      std::wstring script) {
    if (cut_) return std::nullopt;
    if (!started_) {
      started_ = true;
      deadline_ = Clock::now() + kAutomaticBudget;
    }
    auto shared = std::make_shared<Shared>();
    try {
      std::thread(RunAutomatic, shared, address, flags, std::move(script)).detach();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->finished.wait_until(lock, deadline_, [&] { return shared->outcome.done; })) {
      cut_ = true;
      return std::nullopt;
    }
    if (!shared->outcome.found) return std::nullopt;
    return shared->outcome.list;
  }

  bool auto_detect_ = false;
  std::string script_;
  ProxyLists user_;
  ProxyLists machine_;
  bool started_ = false;
  bool cut_ = false;
  Clock::time_point deadline_;
};

}  // namespace

std::unique_ptr<SystemLookup> MakeSystemLookup() { return std::make_unique<WindowsLookup>(); }

}  // namespace ostrelay::sysproxy
