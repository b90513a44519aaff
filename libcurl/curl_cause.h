// The class of a failed transfer (base/cause.h), from what libcurl reports.
// libcurl words one result code for a passing cut and for a lasting fault
// alike in two places: a failed receive and a failed TLS set-up. There the
// first words of its error text, which libcurl and the TLS backend write
// the same way each time, tell the two apart.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "base/cause.h"

namespace ostrelay::curl {

// The class of a transfer that libcurl ended with code. text: the cause as
// the transport reports it (libcurl's error text, or the code's own
// description where that text had to be withheld). proxy_answer: the
// status a proxy gave to CONNECT, 0 when none. Total: every code has a
// class, CURLE_OK included (kOther: a transfer that ended with no response).
Cause CurlCause(CURLcode code, std::string_view text, long proxy_answer);

// The class of a proxy's refusal of CONNECT with this status: a proxy that
// could not reach the service (502, 503, 504) is kConnect; a log-on or
// policy refusal (407, 403, ...) is kOther.
Cause ProxyRefusalCause(long proxy_answer);

}  // namespace ostrelay::curl
