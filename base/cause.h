// The classes of failure that the scheduled task's launcher acts on. Each
// error value carries its class from where the failure happens (the
// transport, the job reply, the upload, the settings and file steps); the
// launcher decides on the class, never on the wording of a line.
//
// The channel: when the environment variable kCauseFileVariable names a
// file, ostrelay writes the class of the run's outcome to it as one line
// (its CauseName, then a line feed) just before it exits, replacing what the
// file held. Without the variable nothing is written and nothing else
// changes. Only the launcher sets it.
#pragma once

#include <optional>
#include <string_view>

namespace ostrelay {

enum class Cause {
  kNone,            // a success, or no failure yet
  kResolve,         // a host or proxy name was not resolved
  kConnect,         // no connection (refused, unreachable, a proxy's 502/503/504 to CONNECT)
  kTimeout,         // a set-up, handshake or stall bound ran out
  kConnectionLost,  // reset, cut or closed: before, during or after the TLS handshake
  kTls,             // TLS failed otherwise (a certificate, a protocol refusal)
  kServiceBusy,     // the service or storage answered 408, 429, 500, 502, 503 or 504
  kServiceRefused,  // it answered any other status, or a reply that cannot be used
  kLocal,           // the site file, the settings, the key file, the metadata or input file
  kUsage,           // the command line could not be parsed, or help was asked for
  kOther,           // anything else: proxy log-on refused, redirects, a fault of the program
};

inline constexpr std::string_view kCauseFileVariable = "OSTRELAY_CAUSE_FILE";

// "none", "resolve", "connect", "timeout", "connection-lost", "tls",
// "service-busy", "service-refused", "local", "usage", "other".
std::string_view CauseName(Cause cause);

// The class a name stands for (exactly as CauseName writes it, optionally
// followed by one line end: "\n", "\r\n" or "\r"); nothing for any other
// text.
std::optional<Cause> ParseCause(std::string_view text);

// Whether a run that failed with this class is worth another try: resolve,
// connect, timeout, connection-lost and service-busy.
bool IsTransient(Cause cause);

// The class of an HTTP status that a step did not accept from the service
// or the storage: kServiceBusy for 408, 429, 500, 502, 503 and 504,
// kServiceRefused for any other.
Cause StatusCause(int status);

}  // namespace ostrelay
