#include "libcurl/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "base/ascii.h"
#include "base/quote.h"
#include "http/redirect.h"
#include "libcurl/callbacks.h"
#include "libcurl/curl_cause.h"
#include "libcurl/curl_options.h"
#include "libcurl/gzip.h"
#include "libcurl/proxy_auth.h"
#include "libcurl/setup_clock.h"
#include "libcurl/tls.h"
#include "libcurl/transfer.h"

namespace ostrelay::curl {
namespace {

// The TLS handshake, which libcurl cannot limit on its own, is held to 10 s
// by the transfer loop (Run), which watches the TLS backend's handshake
// events. So a handshake fails after 10 s, and a set-up whose resolving and
// TCP took long gets the rest of libcurl's 30 s connect timeout for its
// handshake, when that is less than 10 s. Waiting for the response and
// reading it have no limit, unless the request asks for a stall bound
// (Request::stall_limit): the same loop then fails the transfer once no
// byte has moved for that long. Movement is what libcurl reports: request
// bytes handed to the connection, response header lines and body bytes
// received; the clock starts when the connection is ready, so set-up keeps
// its own limits.
//
// Set-up as a whole is held to kSetupBound (setup_clock.h), and a proxy's
// refusals of CONNECT to their bounds (proxy_replies.h).
//
// Ignored bodies (see Transport::Exchange): the loop stops as soon as the
// status and fields are in, once libcurl has taken what came with them.
//
// Retries: libcurl sends a request again on a new connection when a reused
// one died before any byte of the response came. The server may have acted
// on the request all the same, so that is only let happen for the methods
// whose repetition does no harm (the idempotent ones: GET, HEAD, OPTIONS,
// TRACE, PUT, DELETE). A POST or PATCH (a second job, a second append) is
// not sent again: the pre-request callback refuses the new connection and
// the request fails with the first one's cause.
// The build may give the handshake bound in whole seconds (the short-limit
// test build does).
#ifndef OSTRELAY_HANDSHAKE_SECONDS
#define OSTRELAY_HANDSHAKE_SECONDS 10
#endif
constexpr auto kHandshakeTimeout = std::chrono::seconds(OSTRELAY_HANDSHAKE_SECONDS);
// How often the loop looks at a connection being set up. libcurl notices a
// refused connection attempt to a name's next address only when next
// asked, not by the attempt's socket; looking this often tries a long list
// of refusing addresses well within the set-up bound, so that the cause is
// the refusal and not the time.
constexpr int kSetupPollMs = 20;

bool IsIdempotent(std::string_view method) {
  for (std::string_view idempotent : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == idempotent) return true;
  }
  return false;
}

// What a stall bound watches: request body bytes handed to the connection,
// response header and body bytes received.
struct Movement {
  curl_off_t sent = 0;
  curl_off_t received = 0;
  std::size_t header_bytes = 0;
  bool operator==(const Movement&) const = default;
};

Movement Measure(CURL* easy, const Transfer& transfer) {
  Movement m;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &m.sent);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &m.received);
  m.header_bytes = transfer.header_bytes;
  return m;
}

// How a transfer ended: libcurl's result, unless a limit of the client's own
// stopped it first (then the cause and its class).
struct Ending {
  CURLcode code = CURLE_OK;
  std::optional<Error> stopped;
};

// Runs the transfer to its end, until set-up, the TLS handshake or the
// stall bound is overrun, or until the head of a reply whose body is
// ignored is in.
Ending Run(CURLM* multi, CURL* easy, HandshakeWatch& watch, Transfer& transfer,
           std::optional<std::chrono::seconds> stall_limit, std::string& multi_error) {
  watch.Reset();
  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    multi_error = curl_multi_strerror(mc);
    return {CURLE_FAILED_INIT, std::nullopt};
  }
  Ending ending;
  Movement moved;
  Clock::time_point last_move = Clock::now();
  bool finished = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) {
      finished = true;
      break;
    }
    if (transfer.thrown) break;
    // An ignored body is not waited for; what came with the head is read.
    if (transfer.head_done && !transfer.deliver) break;

    int wait_ms = 1000;
    const Clock::time_point now = Clock::now();
    const auto limit_wait = [&](Clock::time_point deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, wait_ms));
      return left.count() > 0;
    };
    if (mc == CURLM_OK && !transfer.connected) {
      if (SetupOverrun(transfer, now)) break;
      limit_wait(transfer.start + kSetupBound);
      wait_ms = std::min(wait_ms, kSetupPollMs);
    }
    curl_off_t sending = 0;  // 0 until the connection is set up and the request starts
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sending);
    if (const auto start = watch.Start(easy); mc == CURLM_OK && start && sending == 0) {
      if (!limit_wait(*start + kHandshakeTimeout)) {
        ending.stopped = Error{"net/http: TLS handshake timeout", Cause::kTimeout};
        break;
      }
    }
    if (stall_limit && mc == CURLM_OK) {
      const Movement movement = Measure(easy, transfer);
      if (!transfer.connected || movement != moved) {
        moved = movement;
        last_move = now;
      }
      if (!limit_wait(last_move + *stall_limit)) {
        ending.stopped =
            Error{"no data sent or received for " + DurationText(*stall_limit), Cause::kTimeout};
        break;
      }
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      multi_error = curl_multi_strerror(mc);
      ending.code = CURLE_FAILED_INIT;
      break;
    }
  }
  if (finished) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        ending.code = message->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi, easy);  // an unfinished transfer drops its connection
  if (transfer.setup_cut) ending.stopped = Error{*transfer.setup_cut, Cause::kTimeout};
  return ending;
}

// A clear cause from libcurl, checked for texts that must not show.
std::string CauseText(CURLcode code, const char* error_buffer, const std::string& multi_error,
                      const std::vector<std::string>& secrets) {
  std::string text = !multi_error.empty() ? multi_error
                     : *error_buffer      ? error_buffer
                                          : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (const std::string& secret : secrets) {
    if (!secret.empty() && text.find(secret) != std::string::npos) return curl_easy_strerror(code);
  }
  return text;
}

// libcurl fails a head past its size limits (1 MiB for a request's, 100 KiB
// for a line of a response's) as if memory had run out, and says no more.
// The cause names the head that was too large instead: the request's when
// none of it went out. Neither passes with time.
std::optional<Error> SizeLimitCause(CURL* easy, CURLcode code, const char* error_buffer) {
  if (code != CURLE_OUT_OF_MEMORY || *error_buffer) return std::nullopt;
  long sent = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  if (sent == 0) return Error{"Request header too large", Cause::kOther};
  return Error{"Response header too large", Cause::kServiceRefused};
}

// libcurl's process-wide set-up, done once and never undone.
bool InitialiseLibcurl() {
  static const bool initialised = [] {
    BeforeLibcurlInit();
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  }();
  return initialised;
}

}  // namespace

struct CurlTransport::Pool {
  explicit Pool(bool integrated_logon) : integrated(integrated_logon) {
    if (!InitialiseLibcurl()) return;
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  }
  ~Pool() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Declared first so that it outlives the handles: connections still open
  // report their TLS events to it until the pool closes them.
  HandshakeWatch watch;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool integrated = false;  // log on to proxies as the running account
  ProxyLogon::Memory logons;
};

CurlTransport::CurlTransport(ProxyLogonMode mode)
    : pool_(std::make_unique<Pool>(mode == ProxyLogonMode::kIntegrated)) {}

CurlTransport::~CurlTransport() = default;

Result<http::Reply> CurlTransport::Exchange(const http::WireRequest& request,
                                            const http::BodySink& sink) {
  if (!pool_->multi || !pool_->easy) return Error{"libcurl could not be initialised"};
  CURL* easy = pool_->easy;
  curl_easy_reset(easy);

  char error_buffer[CURL_ERROR_SIZE] = "";
  RequestLists lists;
  std::optional<Transfer> state;  // the current attempt's
  const Clock::time_point start = Clock::now();
  std::string multi_error;
  ProxyLogon logon(pool_->integrated, request, pool_->logons);
  Ending ending;
  long connect_answer = 0;
  // Once, unless the proxy log-on takes another attempt (proxy_auth.h): each
  // starts afresh, a request the proxy refused never having gone further.
  // The set-up bound holds for all attempts together.
  do {
    error_buffer[0] = '\0';
    Transfer& transfer = state.emplace();
    transfer.easy = easy;
    transfer.error_buffer = error_buffer;
    transfer.repeatable = IsIdempotent(request.method);
    transfer.sink = &sink;
    transfer.start = start;
    transfer.hold_proxy_refusal = logon.forwarded();
    transfer.replies = ProxyReplies{logon.ExchangeWord()};
    const http::WireRequest attempt = logon.Shape(request);
    ending = {SetRequestOptions(easy, attempt, lists, error_buffer), std::nullopt};
    if (ending.code == CURLE_OK) ending.code = logon.Apply(easy);
    if (request.zero_length_on_http2) transfer.http2_length = lists.fields.last_entry();
    if (ending.code == CURLE_OK) ending.code = pool_->watch.Configure(easy);
    if (ending.code == CURLE_OK) ending.code = SetCallbacks(easy, transfer);
    if (ending.code == CURLE_OK && logon.active()) ending.code = WatchProxyReplies(easy, transfer);
    if (ending.code == CURLE_OK) {
      ending = Run(pool_->multi, easy, pool_->watch, transfer, request.stall_limit, multi_error);
      if (!ending.stopped) ending.stopped = SizeLimitCause(easy, ending.code, error_buffer);
      connect_answer = ProxyAnswer(easy);
    }
  } while (!state->thrown &&
           logon.Retry(easy, ending.stopped.has_value(), state->replies.offered()));
  Transfer& transfer = *state;
  // Nothing of this transfer may linger in the handle: the lists and the
  // buffer die with this call.
  curl_easy_reset(easy);
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);

  // A proxy log-on that was refused does not pass with time.
  if (logon.forwarded() && logon.refused()) return Error{logon.RefusedCause(kForwardedLogonCause)};
  std::optional<Error> cause = std::move(ending.stopped);
  if (!cause && ending.code != CURLE_OK) {
    if (transfer.replies.page_dropped() || transfer.replies.repeated()) {
      cause = Error{"CONNECT tunnel failed, response " + std::to_string(connect_answer),
                    ProxyRefusalCause(connect_answer)};
    } else if (transfer.retry_cause) {
      // The first connection died before the reply: a lost connection.
      cause =
          Error{CauseText(ending.code, transfer.retry_cause->c_str(), multi_error, request.secrets),
                Cause::kConnectionLost};
    } else {
      std::string text = CauseText(ending.code, error_buffer, multi_error, request.secrets);
      const Cause cause_class =
          multi_error.empty() ? CurlCause(ending.code, text, connect_answer) : Cause::kOther;
      cause = Error{std::move(text), cause_class};
    }
    if (logon.refused()) cause = Error{logon.RefusedCause(cause->text), Cause::kOther};
  }
  // No cause and no head cannot happen over HTTP.
  if (!transfer.head_done) return cause.value_or(Error{"no response"});

  http::Reply reply{transfer.status, std::move(transfer.location), std::nullopt};
  if (!transfer.deliver || transfer.stopped) return reply;  // ignored bodies' faults do not count
  if (transfer.decode_error) {
    reply.body_error = std::move(transfer.decode_error);
  } else if (cause) {
    reply.body_error = std::move(cause->text);
  } else if (transfer.gzip && !transfer.gzip->Finish()) {
    reply.body_error = transfer.gzip->error();
  }
  return reply;
}

}  // namespace ostrelay::curl
