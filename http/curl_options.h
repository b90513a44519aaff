// From a WireRequest to libcurl options: the address, the header list, the
// method and body, the proxy and the fixed time limits and pool settings.
// Callbacks and TLS belong to the transfer engine (curl_transport.cc).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "http/transport.h"

namespace ostrelay::http {

// A libcurl header list, freed with its owner.
class HeaderList {
 public:
  HeaderList() = default;
  explicit HeaderList(const std::vector<std::string>& entries);
  bool ok() const { return ok_; }  // false: out of memory
  curl_slist* get() const { return list_.get(); }
  char* last_entry() const;  // the last entry's text, in the list's own memory

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
  bool ok_ = true;
};

// The last header entry of a request with zero_length_on_http2: a removal
// order as it stands (blanks alone after the colon), turned into
// "Content-Length: 0" in place once the connection turns out to run HTTP/2.
inline constexpr char kSpareLength[] = "Content-Length:  ";
inline constexpr std::size_t kSpareLengthDigit = sizeof kSpareLength - 2;

// The lists that must live until the transfer ends.
struct RequestLists {
  HeaderList fields;          // the request's head, with kSpareLength last when asked
  HeaderList connect_fields;  // a CONNECT request's fields
};

// The most idle connections the pool keeps.
inline constexpr long kMaxIdleConnections = 100;

// Sets every option of request on easy but the callbacks and TLS, filling
// lists. error_buffer (CURL_ERROR_SIZE bytes) receives libcurl's texts.
// Returns the first libcurl failure.
CURLcode SetRequestOptions(CURL* easy, const WireRequest& request, RequestLists& lists,
                           char* error_buffer);

}  // namespace ostrelay::http
