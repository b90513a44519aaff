#include "libcurl/curl_options.h"

#include <chrono>

#include "libcurl/setup_clock.h"

namespace ostrelay::curl {
namespace {

// Time limits and connections. libcurl has no limit for resolving and TCP
// alone: its connect timeout runs from the start of the transfer until the
// connection is ready for the request, so it covers resolving, TCP, a
// proxy's handshake and TLS together. It is set to kSetupBound (30 s), the
// limit for resolving and TCP; the transfer engine holds the TLS handshake
// to its own limit, and set-up as a whole to the same 30 s by its own clock
// where libcurl does not look at its timeout (curl_transport.cc). A name
// still being resolved then is left to its resolver thread (quick exit):
// libcurl would otherwise wait for the thread, as long as the system's
// resolver takes to give up.
//
// Idle connections: at most 100 in all, each reused only within 90 s of its
// last use (libcurl closes older ones when it next looks at the pool). A
// limit of idle connections per host cannot be set in libcurl; with one
// transfer at a time, at most one connection per host is busy anyway.
constexpr long kConnectTimeoutMs = std::chrono::milliseconds(kSetupBound).count();
constexpr long kKeepAliveSeconds = 30;
constexpr long kHappyEyeballsMs = 300;
constexpr long kMaxIdleSeconds = 90;
// Large sends: libcurl copies the body from the caller's memory into this
// buffer piece by piece; its largest size keeps a loopback send at memory
// speed.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
// The body of an empty request: any valid pointer will do.
constexpr char kEmpty[] = "";

CURLcode SetProxy(CURL* easy, const http::WireRequest& request, HeaderList& connect_fields) {
  const char* none = "";  // set explicitly: unset, libcurl would read the environment
  if (!request.proxy) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, none);
    return curl_easy_setopt(easy, CURLOPT_PROXY, none);
  }
  const address::Url& proxy = request.proxy->url;
  long type = CURLPROXY_HTTP;
  std::string scheme = "http";
  if (proxy.scheme == "https") {
    type = CURLPROXY_HTTPS;
    scheme = "https";
  } else if (proxy.scheme == "socks5") {
    type = CURLPROXY_SOCKS5_HOSTNAME;  // the proxy resolves the name
    scheme = "socks5h";
  }
  std::string address = scheme;
  address.append("://").append(address::BracketedHost(proxy.host, address::ZoneForm::kEscaped));
  address.append(":").append(proxy.EffectivePort());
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
               curl_easy_setopt(easy, CURLOPT_PROXYAUTH,
                                static_cast<unsigned long>(CURLAUTH_BASIC)),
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

CURLcode SetMethodAndBody(CURL* easy, const http::WireRequest& request) {
  if (request.body) {
    // Sent from the caller's memory, without a copy of the whole.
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

}  // namespace

CURLcode SetRequestOptions(CURL* easy, const http::WireRequest& request, RequestLists& lists,
                           char* error_buffer) {
  const address::Url& url = *request.url;
  std::string address = url.scheme;
  address.append("://").append(address::BracketedHost(url.host, address::ZoneForm::kEscaped));
  address.append(":").append(url.EffectivePort());
  address.append("/");
  std::vector<std::string> entries = CurlEntries(request.head);
  if (request.zero_length_on_http2) entries.emplace_back(kSpareLength);
  lists.fields = HeaderList(entries);
  if (!lists.fields.ok()) return CURLE_OUT_OF_MEMORY;

  for (CURLcode rc : {
           curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer),
           curl_easy_setopt(easy, CURLOPT_URL, address.c_str()),
           curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
           curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, request.target.c_str()),
           curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L),
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lists.fields.get()),
           curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)),
           curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L),
           curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
           curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
           curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs),
           curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds),
           curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds),
           curl_easy_setopt(easy, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kHappyEyeballsMs),
           curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kMaxIdleConnections),
           curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds),
           curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize),
           SetMethodAndBody(easy, request),
           SetProxy(easy, request, lists.connect_fields),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

}  // namespace ostrelay::curl
