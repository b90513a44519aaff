// The state of one transfer as libcurl's callbacks see it, shared by the
// transfer loop (curl_transport.cc), the set-up clock (setup_clock.h) and
// the reading of a proxy's answers (proxy_replies.h).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "http/message.h"
#include "libcurl/gzip.h"
#include "libcurl/proxy_replies.h"

namespace ostrelay::curl {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* easy = nullptr;
  const http::BodySink* sink = nullptr;
  bool head_done = false;  // the final response's status and fields arrived
  int status = 0;
  std::string location;
  bool deliver = false;  // the body goes to the sink; otherwise it is ignored
  // A 407 is held for the proxy log-on (a forwarded request's): not
  // delivered, whatever the sink.
  bool hold_proxy_refusal = false;
  std::optional<GzipDecoder> gzip;
  std::size_t ignored = 0;  // bytes of an ignored body read
  bool stopped = false;     // reading ended on purpose
  std::optional<std::string> decode_error;
  // What a callback threw: kept here, for nothing may unwind through
  // libcurl, and thrown again once the transfer is over.
  std::exception_ptr thrown;
  Clock::time_point start;               // when the exchange began
  ProxyReplies replies;                  // the proxy's answers in this attempt
  std::optional<std::string> setup_cut;  // set-up was cut short: the cause
  char* http2_length = nullptr;          // kSpareLength's copy in the header list, if there
  bool connected = false;                // a connection was ready for this transfer
  bool repeatable = false;               // the method may be sent again (see Retries)
  const char* error_buffer = nullptr;
  // Set when libcurl was stopped from sending the request again: what made
  // it try (the first connection's failure).
  std::optional<std::string> retry_cause;
  std::size_t header_bytes = 0;  // response header bytes received
};

// Runs a callback's work: what it throws is kept in the transfer, and the
// callback answers failed instead, which ends the transfer.
template <typename Work>
auto Guarded(Transfer& t, decltype(std::declval<Work>()()) failed, Work work) noexcept {
  try {
    return work();
  } catch (...) {
    t.thrown = std::current_exception();
    return failed;
  }
}

}  // namespace ostrelay::curl
