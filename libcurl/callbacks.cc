#include "libcurl/callbacks.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "http/redirect.h"
#include "libcurl/header_list.h"
#include "libcurl/setup_clock.h"
#include "libcurl/tls.h"

namespace ostrelay::curl {
namespace {

constexpr int kProxyAuthRequired = 407;

std::string HeaderValue(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
  return header->value;
}

// Runs once the connection is ready (set up, or taken from the pool) and
// before libcurl composes the request; again should libcurl retry it on a
// new connection, which only some methods allow (curl_transport.cc,
// Retries).
int Connected(Transfer& t) {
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

int OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  return Guarded(t, CURL_PREREQFUNC_ABORT, [&] { return Connected(t); });
}

// Called by libcurl often, within its own steps too (each byte of a
// proxy's reply to CONNECT); non-zero ends the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  return Guarded(t, 1, [&] { return SetupOverrun(t, Clock::now()) || RefusalCut(t) ? 1 : 0; });
}

void ReadHead(Transfer& t, std::string_view line) {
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
      t.deliver = http::IsFinal(t.status, t.location) && *t.sink &&
                  !(t.hold_proxy_refusal && t.status == kProxyAuthRequired);
      if (t.deliver && ascii::EqualFold(HeaderValue(t.easy, "Content-Encoding"), "gzip")) {
        t.gzip.emplace();
      }
    }
  }
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  return Guarded(t, std::size_t{0}, [&] {
    ReadHead(t, line);
    return line.size();
  });
}

// Whether to go on reading.
bool ReadBody(Transfer& t, std::string_view piece) {
  if (!t.deliver) {
    t.ignored += piece.size();
    if (t.ignored <= http::kIgnoredBodyLimit) return true;
    t.stopped = true;
    return false;
  }
  if (t.gzip) {
    if (t.gzip->Add(piece, *t.sink)) return true;
    if (t.gzip->error()) {
      t.decode_error = t.gzip->error();
    } else {
      t.stopped = true;
    }
    return false;
  }
  if ((*t.sink)(piece)) return true;
  t.stopped = true;
  return false;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  return Guarded(t, std::size_t{0}, [&] { return ReadBody(t, piece) ? piece.size() : 0; });
}

// The lines received, as libcurl's debug stream reports them: the only
// place where the lines of a proxy's answer to CONNECT show.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (type != CURLINFO_HEADER_IN) return 0;
  return Guarded(t, 0, [&] {
    t.replies.Line(std::string_view(data, size), !t.connected);
    return 0;
  });
}

}  // namespace

CURLcode WatchProxyReplies(CURL* easy, Transfer& transfer) {
  for (CURLcode rc : {
           curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug),
           curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

CURLcode SetCallbacks(CURL* easy, Transfer& transfer) {
  for (CURLcode rc : {
           curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader),
           curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody),
           curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected),
           curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress),
           curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer),
           curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

}  // namespace ostrelay::curl
