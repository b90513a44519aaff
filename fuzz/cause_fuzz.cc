// Classes of failure: the names a run hands over, the launcher's reading of
// them, and the classes given to libcurl's results and to HTTP statuses.
// The input is a libcurl code (byte 0), a proxy's answer and a status
// (bytes 1-4), and a text (the rest). Checked beyond "no crash":
//  - every class's name reads back as that class, with or without a line
//    end, and no other text reads as a class: ParseCause(t) gives c only
//    when t is CauseName(c), optionally followed by "\n", "\r\n" or "\r";
//  - every libcurl code, with any text and answer, has a class with a name,
//    and the code decides alone except where libcurl's wording must: a
//    failed receive or TLS set-up. Name lookups are kResolve whatever the
//    text; a proxy's refusal is transient exactly for 502, 503 and 504;
//  - a status is kServiceBusy exactly for 408, 429, 500, 502, 503, 504.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/cause.h"
#include "fuzz/check.h"
#include "libcurl/curl_cause.h"

namespace {

using ostrelay::Cause;

constexpr Cause kAll[] = {
    Cause::kNone,           Cause::kResolve, Cause::kConnect,     Cause::kTimeout,
    Cause::kConnectionLost, Cause::kTls,     Cause::kServiceBusy, Cause::kServiceRefused,
    Cause::kLocal,          Cause::kUsage,   Cause::kOther,
};

bool Known(Cause cause) {
  for (Cause c : kAll) {
    if (c == cause) return true;
  }
  return false;
}

void CheckNames(std::string_view text) {
  std::set<std::string_view> names;
  for (Cause c : kAll) {
    const std::string_view name = ostrelay::CauseName(c);
    FUZZ_CHECK(names.insert(name).second, name);
    for (const std::string& written :
         {std::string(name), std::string(name) + "\n", std::string(name) + "\r\n"}) {
      FUZZ_CHECK(ostrelay::ParseCause(written) == c, written);
    }
  }
  const std::optional<Cause> parsed = ostrelay::ParseCause(text);
  std::string_view bare = text;
  if (bare.ends_with('\n')) bare.remove_suffix(1);
  if (bare.ends_with('\r')) bare.remove_suffix(1);
  FUZZ_CHECK(parsed.has_value() == names.contains(bare), text);
  if (parsed) FUZZ_CHECK(ostrelay::CauseName(*parsed) == bare, text);
}

void CheckCurl(int code_number, long answer, std::string_view text) {
  const auto code = static_cast<CURLcode>(code_number);
  const Cause cause = ostrelay::curl::CurlCause(code, text, answer);
  FUZZ_CHECK(Known(cause), text);
  FUZZ_CHECK(ostrelay::ParseCause(ostrelay::CauseName(cause)) == cause, text);
  if (code != CURLE_RECV_ERROR && code != CURLE_SSL_CONNECT_ERROR) {
    FUZZ_CHECK(ostrelay::curl::CurlCause(code, "", 0) == cause, text);
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    FUZZ_CHECK(cause == Cause::kResolve, text);
  }
  const bool unreachable = answer == 502 || answer == 503 || answer == 504;
  FUZZ_CHECK(ostrelay::IsTransient(ostrelay::curl::ProxyRefusalCause(answer)) == unreachable,
             std::to_string(answer));
}

void CheckStatus(int status) {
  const bool busy = status == 408 || status == 429 || status == 500 || status == 502 ||
                    status == 503 || status == 504;
  const Cause cause = ostrelay::StatusCause(status);
  FUZZ_CHECK(cause == (busy ? Cause::kServiceBusy : Cause::kServiceRefused),
             std::to_string(status));
  FUZZ_CHECK(ostrelay::IsTransient(cause) == busy, std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // Codes up to 127: the values the enum can hold, every code libcurl has
  // and some it does not.
  const int code = data[0] & 0x7f;
  const int number = (data[1] << 8 | data[2]) % 1000;
  const int status = (data[3] << 8 | data[4]) % 1000;
  const std::string_view text(reinterpret_cast<const char*>(data) + 5, size - 5);
  CheckNames(text);
  CheckCurl(code, number, text);
  CheckStatus(status);
  return 0;
}
