// Connection set-up (resolving, TCP, a proxy's CONNECT exchange or SOCKS,
// TLS) as a whole is held to kSetupBound by the program's own clock, from
// the start of the exchange until the connection is ready: libcurl's
// connect timeout is not checked while it reads a proxy's reply to
// CONNECT, which may never end. The transfer loop checks the clock between
// libcurl's steps, and the progress callback within them.
#pragma once

#include <chrono>
#include <string>

#include "http/transport.h"
#include "libcurl/transfer.h"

namespace ostrelay::curl {

// The set-up bound this library holds to: kSetupLimit, unless the build
// gives another in whole seconds (OSTRELAY_SETUP_SECONDS; the short-limit
// test build does, so that its suites see the bound in seconds).
#ifdef OSTRELAY_SETUP_SECONDS
inline constexpr std::chrono::seconds kSetupBound{OSTRELAY_SETUP_SECONDS};
#else
inline constexpr std::chrono::seconds kSetupBound = http::kSetupLimit;
#endif

// The proxy's answer to CONNECT; 0 until one came.
long ProxyAnswer(CURL* easy);

// Whether set-up has overrun its bound; the first time, records the cause
// in t.setup_cut, as libcurl words its own timeouts for the step it was
// at: "Resolving timed out after N milliseconds", "Proxy CONNECT aborted
// due to timeout" while a proxy's refusal is read, else "Connection timed
// out after N milliseconds".
bool SetupOverrun(Transfer& t, Clock::time_point now);

// Whether to end set-up because of a proxy's refusal of CONNECT: a page
// over its bound, or a second 407 within one attempt (proxy_replies.h).
// libcurl reads a refusal to the end, so that another round of the log-on
// can use the connection, and calls the progress callback for each byte.
bool RefusalCut(Transfer& t);

}  // namespace ostrelay::curl
