// libcurl's callbacks for one transfer (transfer.h). They read the
// response head and body into the transfer: the final status, Location and
// Content-Encoding; the body to the sink (through gzip when the reply says
// so) or, for a response that is not final, ignored up to its bound. They
// mark the connection ready, and refuse a repeat on a new connection for a
// method that may not be sent twice. They run the set-up clock's and the
// proxy refusals' checks. What a callback throws is kept in the transfer
// (Guarded).
#pragma once

#include <curl/curl.h>

#include "libcurl/transfer.h"

namespace ostrelay::curl {

// Sets the head, body, pre-request and progress callbacks on easy for
// transfer.
CURLcode SetCallbacks(CURL* easy, Transfer& transfer);

// Under integrated log-on: the proxy's answers read from libcurl's debug
// stream (the only place where the lines of its answer to CONNECT show);
// nothing of it is written anywhere.
CURLcode WatchProxyReplies(CURL* easy, Transfer& transfer);

}  // namespace ostrelay::curl
