#include "http/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "http/gzip.h"
#include "http/redirect.h"
#include "http/tls.h"

namespace ostrelay::http {
namespace {

using Clock = std::chrono::steady_clock;

// Time limits. libcurl has no limit for resolving and TCP alone: its connect
// timeout runs from the start of the transfer until the connection is ready
// for the request, so it covers resolving, TCP, a proxy's handshake and TLS
// together. It is set to 30 s, the limit for resolving and TCP; the TLS
// handshake, which libcurl cannot limit on its own, is held to 10 s by the
// transfer loop below (Run), which watches OpenSSL's handshake events. So a
// handshake fails after 10 s, and a set-up whose resolving and TCP took
// long gets the rest of the 30 s for its handshake, when that is less than
// 10 s. Waiting for the response and reading it have no limit, unless the
// request asks for a stall bound (Request::stall_limit): the same loop then
// fails the transfer once no byte has moved for that long. Movement is what
// libcurl reports: request bytes handed to the connection, response header
// lines and body bytes received; the clock starts when the connection is
// ready, so set-up keeps its own limits.
//
// Retries: libcurl sends a request again on a new connection when a reused
// one died before any byte of the response came. The server may have acted
// on the request all the same, so that is only let happen for the methods
// whose repetition does no harm (the idempotent ones: GET, HEAD, OPTIONS,
// TRACE, PUT, DELETE). A POST or PATCH (a second job, a second append) is
// not sent again: the pre-request callback refuses the new connection and
// the request fails with the first one's cause.
//
// Idle connections: at most 100 in all, each reused only within 90 s of its
// last use (libcurl closes older ones when it next looks at the pool). A
// limit of idle connections per host cannot be set in libcurl; with one
// transfer at a time, at most one connection per host is busy anyway.
constexpr long kConnectTimeoutMs = 30'000;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr long kKeepAliveSeconds = 30;
constexpr long kHappyEyeballsMs = 300;
constexpr long kMaxIdleConnections = 100;
constexpr long kMaxIdleSeconds = 90;
// Large sends: libcurl copies the body from the caller's memory into this
// buffer piece by piece; its largest size keeps a loopback send at memory
// speed.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
// A redirect's body is read up to this size so that its connection can
// serve the next request; a longer one is dropped with its connection.
constexpr std::size_t kRedirectBodyDrain = 2 * 1024;

// The one libcurl pool of the process: a multi handle that keeps the
// connections and one easy handle, reset before each request. Never freed:
// it lives as long as the process.
struct Pool {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

Pool* SharedPool() {
  static Pool* pool = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    auto* p = new Pool;
    p->multi = curl_multi_init();
    p->easy = curl_easy_init();
    if (p->multi) curl_multi_setopt(p->multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    return p;
  }();
  return pool;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string HeaderValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

bool IsIdempotent(std::string_view method) {
  for (std::string_view idempotent : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == idempotent) return true;
  }
  return false;
}

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  bool head_done = false;  // the final response's status and fields arrived
  int status = 0;
  std::string location;
  bool deliver = false;  // the body goes to the sink
  std::optional<GzipDecoder> gzip;
  std::size_t drained = 0;
  bool stopped = false;  // reading ended on purpose
  std::optional<std::string> decode_error;
  char* http2_length = nullptr;  // kSpareLength's copy in the header list, if there
  bool connected = false;        // a connection was ready for this transfer
  bool repeatable = false;       // the method may be sent again (see Retries)
  const char* error_buffer = nullptr;
  // Set when libcurl was stopped from sending the request again: what made
  // it try (the first connection's failure).
  std::optional<std::string> retry_cause;
  std::size_t header_bytes = 0;  // response header bytes received
};

// The last header entry of a request with zero_length_on_http2: a removal
// order as it stands (blanks alone after the colon), turned into
// "Content-Length: 0" in place once the connection turns out to run HTTP/2.
constexpr char kSpareLength[] = "Content-Length:  ";
constexpr std::size_t kSpareLengthDigit = sizeof kSpareLength - 2;

// Runs once the connection is ready (set up, or taken from the pool) and
// before libcurl composes the request; again should libcurl retry it on a
// new connection, which only some methods allow (see Retries above).
int OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.connected && !t.repeatable) {
    // A failed receive or send left its text; a connection that closed
    // without a word left none, and libcurl says this of it when new.
    t.retry_cause = *t.error_buffer ? t.error_buffer : "Empty reply from server";
    return CURL_PREREQFUNC_ABORT;
  }
  t.connected = true;
  if (t.http2_length) t.http2_length[kSpareLengthDigit] = NegotiatedHttp2(t.easy) ? '0' : ' ';
  return CURL_PREREQFUNC_OK;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t.header_bytes += line.size();
  if (line.starts_with("HTTP/")) {
    t.head_done = false;  // a new response: an interim one came before
  } else if ((line == "\r\n" || line == "\n") && !t.head_done) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t.head_done = true;
      t.status = static_cast<int>(code);
      t.location = HeaderValue(t.easy, "Location");
      t.deliver = IsFinal(t.status, t.location);
      if (t.deliver && EqualFold(HeaderValue(t.easy, "Content-Encoding"), "gzip")) t.gzip.emplace();
    }
  }
  return line.size();
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  if (!t.deliver) {
    t.drained += piece.size();
    if (t.drained <= kRedirectBodyDrain) return piece.size();
    t.stopped = true;
    return 0;
  }
  if (t.gzip) {
    if (t.gzip->Add(piece, *t.sink)) return piece.size();
    if (t.gzip->error()) {
      t.decode_error = t.gzip->error();
    } else {
      t.stopped = true;
    }
    return 0;
  }
  if (!*t.sink || (*t.sink)(piece)) return piece.size();
  t.stopped = true;
  return 0;
}

// "host" for names and IPv4, "[host]" for IPv6, with a zone's "%" escaped.
std::string UrlHost(const std::string& host) {
  if (host.find(':') == std::string::npos) return host;
  std::string out = "[";
  for (char c : host) out += c == '%' ? std::string("%25") : std::string(1, c);
  return out + "]";
}

std::string ProxyPort(const Url& proxy) {
  if (!proxy.port.empty()) return proxy.port;
  if (proxy.scheme == "https") return "443";
  if (proxy.scheme == "socks5") return "1080";
  return "80";
}

class HeaderList {
 public:
  explicit HeaderList(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
      curl_slist* next = curl_slist_append(list_.get(), entry.c_str());
      if (!next) {
        ok_ = false;
        return;
      }
      if (!list_) list_.reset(next);
    }
  }
  bool ok() const { return ok_; }
  curl_slist* get() const { return list_.get(); }
  char* last_entry() const {
    curl_slist* node = list_.get();
    while (node && node->next) node = node->next;
    return node ? node->data : nullptr;
  }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
  bool ok_ = true;
};

CURLcode SetProxy(CURL* easy, const WireRequest& request, HeaderList& connect_fields) {
  const char* none = "";  // set explicitly: unset, libcurl would read the environment
  if (!request.proxy) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, none);
    return curl_easy_setopt(easy, CURLOPT_PROXY, none);
  }
  const Url& proxy = request.proxy->url;
  long type = CURLPROXY_HTTP;
  std::string scheme = "http";
  if (proxy.scheme == "https") {
    type = CURLPROXY_HTTPS;
    scheme = "https";
  } else if (proxy.scheme == "socks5") {
    type = CURLPROXY_SOCKS5_HOSTNAME;  // the proxy resolves the name
    scheme = "socks5h";
  }
  const std::string address = scheme + "://" + UrlHost(proxy.host) + ":" + ProxyPort(proxy);
  const bool forwards = type != CURLPROXY_SOCKS5_HOSTNAME && request.url->scheme == "http";
  for (CURLcode rc : {
           curl_easy_setopt(easy, CURLOPT_NOPROXY, none),
           curl_easy_setopt(easy, CURLOPT_PROXY, address.c_str()),
           curl_easy_setopt(easy, CURLOPT_PROXYTYPE, type),
           curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)),
           curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  // A forwarded http request carries its Proxy-Authorization in the head
  // the caller composed; a CONNECT tunnel or SOCKS gets the credentials here.
  if (!forwards) {
    if (proxy.has_user) {
      for (CURLcode rc : {
               curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str()),
               curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str()),
               curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)),
           }) {
        if (rc != CURLE_OK) return rc;
      }
    }
    if (type != CURLPROXY_SOCKS5_HOSTNAME) {
      connect_fields = HeaderList({"User-Agent: " + request.user_agent});
      if (!connect_fields.ok()) return CURLE_OUT_OF_MEMORY;
      return curl_easy_setopt(easy, CURLOPT_PROXYHEADER, connect_fields.get());
    }
  }
  return CURLE_OK;
}

CURLcode SetMethodAndBody(CURL* easy, const WireRequest& request) {
  if (request.body) {
    // Sent from the caller's memory, without a copy of the whole.
    static const char kEmpty[] = "";
    const char* data = request.body->empty() ? kEmpty : request.body->data();
    for (CURLcode rc : {
             curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body->size())),
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data),
             curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()),
         }) {
      if (rc != CURLE_OK) return rc;
    }
    return CURLE_OK;
  }
  if (request.method == "HEAD") return curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK && request.method != "GET") {
    rc = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return rc;
}

CURLcode Configure(CURL* easy, const WireRequest& request, const std::string& url,
                   const HeaderList& fields, HeaderList& connect_fields, Transfer& transfer,
                   char* error_buffer) {
  for (CURLcode rc : {
           curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer),
           curl_easy_setopt(easy, CURLOPT_URL, url.c_str()),
           curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.target.c_str()),
           curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L),
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields.get()),
           curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
           curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L),
           curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
           curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds),
           curl_easy_setopt(easy, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kHappyEyeballsMs),
           curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxIdleConnections),
           curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds),
           curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize),
           curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader),
           curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody),
           curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected),
           curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer),
           ConfigureTls(easy),
           SetMethodAndBody(easy, request),
           SetProxy(easy, request, connect_fields),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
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
// stopped it first (then the cause).
struct Ending {
  CURLcode code = CURLE_OK;
  std::optional<std::string> stopped;
};

// Runs the transfer to its end, or until the TLS handshake or the stall
// bound is overrun.
Ending Run(CURLM* multi, CURL* easy, const Transfer& transfer,
           std::optional<std::chrono::seconds> stall_limit, std::string& multi_error) {
  ResetHandshakeWatch();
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

    int wait_ms = 1000;
    const Clock::time_point now = Clock::now();
    const auto limit_wait = [&](Clock::time_point deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, wait_ms));
      return left.count() > 0;
    };
    curl_off_t sending = 0;  // 0 until the connection is set up and the request starts
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sending);
    if (const auto start = HandshakeStart(); mc == CURLM_OK && start && sending == 0) {
      if (!limit_wait(*start + kHandshakeTimeout)) {
        ending.stopped = "net/http: TLS handshake timeout";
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
        ending.stopped = "no data sent or received for " + DurationText(*stall_limit);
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
  return ending;
}

// A clear cause from libcurl, checked for texts that must not show.
std::string Cause(CURLcode code, const char* error_buffer, const std::string& multi_error,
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

}  // namespace

std::string DurationText(std::chrono::seconds duration) {
  const long long total = duration.count();
  std::string text;
  if (total >= 3600) text += std::to_string(total / 3600) + "h";
  if (total >= 60) text += std::to_string(total % 3600 / 60) + "m";
  return text + std::to_string(total % 60) + "s";
}

Result<Reply> Exchange(const WireRequest& request, const BodySink& sink) {
  Pool* pool = SharedPool();
  if (!pool->multi || !pool->easy) return Error{"libcurl could not be initialised"};
  CURL* easy = pool->easy;
  curl_easy_reset(easy);

  const Url& url = *request.url;
  const std::string address = url.scheme + "://" + UrlHost(url.host) + ":" + url.EffectivePort() + "/";
  std::vector<std::string> entries = request.header_entries;
  if (request.zero_length_on_http2) entries.emplace_back(kSpareLength);
  HeaderList fields(entries);
  HeaderList connect_fields({});
  if (!fields.ok()) return Error{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};

  char error_buffer[CURL_ERROR_SIZE] = "";
  Transfer transfer;
  transfer.easy = easy;
  transfer.error_buffer = error_buffer;
  transfer.repeatable = IsIdempotent(request.method);
  transfer.sink = &sink;
  if (request.zero_length_on_http2) transfer.http2_length = fields.last_entry();
  std::string multi_error;
  Ending ending{Configure(easy, request, address, fields, connect_fields, transfer, error_buffer),
                std::nullopt};
  if (ending.code == CURLE_OK) {
    ending = Run(pool->multi, easy, transfer, request.stall_limit, multi_error);
  }
  // Nothing of this transfer may linger in the handle: the lists and the
  // buffer die with this call.
  curl_easy_reset(easy);

  std::optional<std::string> cause = std::move(ending.stopped);
  if (!cause && ending.code != CURLE_OK) {
    const char* text = transfer.retry_cause ? transfer.retry_cause->c_str() : error_buffer;
    cause = Cause(ending.code, text, multi_error, request.secrets);
  }
  if (!transfer.head_done) return Error{cause.value_or("no response")};  // none: cannot happen over HTTP

  Reply reply{transfer.status, std::move(transfer.location), std::nullopt};
  if (!transfer.deliver || transfer.stopped) return reply;  // redirect bodies' faults do not count
  if (transfer.decode_error) {
    reply.body_error = std::move(transfer.decode_error);
  } else if (cause) {
    reply.body_error = std::move(cause);
  } else if (transfer.gzip && !transfer.gzip->Finish()) {
    reply.body_error = transfer.gzip->error();
  }
  return reply;
}

}  // namespace ostrelay::http
