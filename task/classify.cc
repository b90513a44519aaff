// Hand-written: the lines are the program's own log lines, matched by their
// documented texts.
#include "task/classify.h"

#include <array>
#include <charconv>

#include "task/run_output.h"

namespace ostrelay::task {
namespace {

constexpr std::string_view kJobFailed = "Error getting upload details from cloud service: ";
constexpr std::string_view kUploadFailed = "Error uploading to VQT: ";

// Causes of a failed request, as libcurl and the transport word them, that
// a later try may not meet. Each is the start of the cause.
constexpr std::array<std::string_view, 16> kTransientCauses = {
    // Resolving and connecting, and the set-up bound.
    "Could not resolve host: ",
    "Could not resolve proxy: ",
    "Resolving timed out after ",
    "Failed to connect to ",
    "Connection timed out after ",
    "Proxy CONNECT aborted due to timeout",
    // A proxy that could not reach the service.
    "CONNECT tunnel failed, response 502",
    "CONNECT tunnel failed, response 503",
    "CONNECT tunnel failed, response 504",
    // The TLS handshake: its bound, or the connection cut during it
    // (Schannel; OpenSSL on Linux).
    "net/http: TLS handshake timeout",
    "schannel: failed to receive handshake",
    "OpenSSL SSL_connect: SSL_ERROR_SYSCALL",
    // A connection reset or cut, and the stall bound.
    "Recv failure: ",
    "Send failure: ",
    "Empty reply from server",
    "no data sent or received for ",
};

// Also a cut: the connection closed in the middle of a reply body.
constexpr std::string_view kCutBody = "transfer closed with ";
constexpr std::string_view kOpenSslReset = "OpenSSL SSL_connect: Connection reset by peer";

bool IsTransientStatus(std::string_view digits) {
  int status = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != 3) {
    return false;
  }
  for (int transient : {408, 429, 500, 502, 503, 504}) {
    if (status == transient) return true;
  }
  return false;
}

// The status in "<prefix>NNN<suffix>", when rest is exactly that.
bool HasTransientStatus(std::string_view rest, std::string_view prefix, std::string_view suffix) {
  if (!rest.starts_with(prefix) || !rest.ends_with(suffix)) return false;
  if (rest.size() < prefix.size() + suffix.size()) return false;
  return IsTransientStatus(rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size()));
}

// The cause of a failed request, `Method "address": cause`; empty when rest
// is not such a text. The address is quoted with backslash escapes.
std::string_view RequestCause(std::string_view rest,
                              std::initializer_list<std::string_view> methods) {
  bool known = false;
  for (std::string_view method : methods) {
    if (rest.starts_with(method) && rest.substr(method.size()).starts_with(" \"")) {
      rest.remove_prefix(method.size() + 2);
      known = true;
      break;
    }
  }
  if (!known) return {};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '"') {
      rest.remove_prefix(i + 1);
      if (!rest.starts_with(": ")) return {};
      return rest.substr(2);
    }
  }
  return {};
}

bool IsTransientCause(std::string_view cause) {
  if (cause.empty()) return false;
  for (std::string_view start : kTransientCauses) {
    if (cause.starts_with(start)) return true;
  }
  return cause.starts_with(kCutBody) || cause.starts_with(kOpenSslReset);
}

}  // namespace

bool IsTransient(std::string_view last_line) {
  std::string_view message = MessageOf(last_line);
  if (message.starts_with(kJobFailed)) {
    const std::string_view rest = message.substr(kJobFailed.size());
    return HasTransientStatus(rest, "received ", " response from VQT service, but expected 200") ||
           IsTransientCause(RequestCause(rest, {"Post", "Get"}));
  }
  if (message.starts_with(kUploadFailed)) {
    const std::string_view rest = message.substr(kUploadFailed.size());
    return HasTransientStatus(rest, "received status ", " at the end of upload") ||
           IsTransientCause(RequestCause(rest, {"Put", "Patch", "Get"}));
  }
  return false;
}

}  // namespace ostrelay::task
