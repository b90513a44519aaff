// Which failed runs the launcher tries again: those whose last log line
// names a cause that may be gone a few minutes later (the network, or the
// service being busy), and no other.
#pragma once

#include <string_view>

namespace ostrelay::task {

// Whether a run that ended with status 1 and this last line of its output
// (with or without its time stamp and line end) is worth another try.
//
// Transient: a job or storage request that failed in resolving the name,
// connecting, setting up (its time bound, a proxy's 502, 503 or 504 to
// CONNECT), the TLS handshake (its time bound, or the connection cut during
// it), or by a connection reset, cut or silent past its stall bound; or a
// job answer or flush status of 408, 429, 500, 502, 503 or 504.
// Everything else is final: other statuses (400, 401, 403, 404 ...), the
// site file, the settings, the metadata or input file, a proxy's refusal
// to log on, certificates, redirects, and any line not written by a
// request.
bool IsTransient(std::string_view last_line);

}  // namespace ostrelay::task
