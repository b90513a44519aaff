/*
 * Measures set-up against kSetupBound from t.start and words the cause of an overrun; once
 * t.connected is set, neither check ends the transfer.
 */
#include "libcurl/setup_clock.h"

#include "http/transport.h"

namespace ostrelay::curl {
namespace {

std::string SetupCut(const Transfer& t, Clock::time_point now) {
  if (ProxyAnswer(t.easy) >= 300) return "Proxy CONNECT aborted due to timeout";
  curl_off_t resolved = 0;  // 0 until the name is resolved
  curl_easy_getinfo(t.easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.start);
  return std::string(resolved == 0 ? "Resolving" : "Connection") + " timed out after " +
         std::to_string(elapsed.count()) + " milliseconds";
}

}  // namespace

long ProxyAnswer(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
  return code;
}

bool SetupOverrun(Transfer& t, Clock::time_point now) {
  if (t.connected || now < t.start + kSetupBound) return false;
  // The first cause is kept, since a later call would give a longer elapsed time.
  if (!t.setup_cut) t.setup_cut = SetupCut(t, now);
  return true;
}

bool RefusalCut(Transfer& t) {
  // Under 300 takes in 0, no answer yet, and a 2xx, so Cut runs only on a refusal.
  if (t.connected || ProxyAnswer(t.easy) < 300) return false;
  return t.replies.Cut();
}

}  // namespace ostrelay::curl
