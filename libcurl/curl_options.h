// From a WireRequest to libcurl options: the address, the header list, the
// method and body, the proxy and the fixed time limits and pool settings.
// Callbacks and TLS belong to the transfer engine (curl_transport.cc).
#pragma once

#include <curl/curl.h>

#include "http/transport.h"
#include "libcurl/header_list.h"

namespace ostrelay::curl {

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
CURLcode SetRequestOptions(CURL* easy, const http::WireRequest& request, RequestLists& lists,
                           char* error_buffer);

}  // namespace ostrelay::curl
