// A test tool: sends requests through the shared client and prints, for
// each, one JSON line on standard output: {"status":N,"body":"...",
// "body_error":"..."} or {"error":"..."}. Body bytes above 0x7E show as
// \u00XX, so a reader decoding the line as Latin-1 gets the bytes back.
//
//   http_probe [-X METHOD] [-H NAME:VALUE]... [-d TEXT | --data-file PATH |
//              --data-size N] [--hide-query] [--stop-after N] URL
//              [--next ...]
//
// Exit status: 0 when every request got a response, 1 otherwise, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "libcurl/curl_transport.h"
#include "platform/platform.h"

namespace {

// One request and what it needs while it runs. Parse puts the bytes into body and sets
// request.body to an empty text only to mark that there is a body; main points it at the bytes
// later.
struct Probe {
  ostrelay::http::Request request;
  std::string body;
  std::optional<std::size_t> stop_after;
};

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Options apply to the last probe in the list until --next adds another. An option that needs a
// value but stands last matches no branch of its own and ends in the final else, so it is refused
// like an unknown one.
bool Parse(int argc, char** argv, std::vector<Probe>& probes) {
  probes.emplace_back();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    Probe& p = probes.back();
    const bool has_value = i + 1 < argc;
    if (arg == "--next") {
      probes.emplace_back();
    } else if (arg == "--hide-query") {
      p.request.hide_query_in_errors = true;
    } else if (arg == "-X" && has_value) {
      p.request.method = argv[++i];
    } else if (arg == "-H" && has_value) {
      const std::string field = argv[++i];
      const auto colon = field.find(':');
      if (colon == std::string::npos) return false;
      // The split is at the first colon and nothing is trimmed: "A: b:c" gives the name "A" and
      // the value " b:c".
      p.request.fields.push_back({field.substr(0, colon), field.substr(colon + 1)});
    } else if (arg == "-d" && has_value) {
      p.body = argv[++i];
      p.request.body = "";
    } else if (arg == "--data-file" && has_value) {
      std::ifstream in(argv[++i], std::ios::binary);
      p.body.assign(std::istreambuf_iterator<char>(in), {});
      p.request.body = "";
    } else if (arg == "--data-size" && has_value) {
      p.body.assign(std::strtoull(argv[++i], nullptr, 10), 'x');
      p.request.body = "";
    } else if (arg == "--stop-after" && has_value) {
      p.stop_after = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.starts_with("-") || arg.empty()) {
      p.request.url = arg;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Probe> probes;
  if (!Parse(argc, argv, probes)) {
    std::fputs(
        "usage: http_probe [-X METHOD] [-H NAME:VALUE]... [-d TEXT | --data-file PATH |\n"
        "                  --data-size N] [--hide-query] [--stop-after N] URL [--next ...]\n",
        stderr);
    return 2;
  }
  ostrelay::curl::CurlTransport transport;
  ostrelay::http::Client client(
      transport, ostrelay::address::ProxyEnvironment::Read(
                     [](std::string_view name) { return ostrelay::platform::GetEnv(name); }));
  int status = 0;
  for (Probe& p : probes) {
    if (p.request.method.empty()) p.request.method = "GET";
    // The body is attached only now, when the list no longer grows: a view taken during parsing
    // could dangle once emplace_back moved the probes.
    if (p.request.body) p.request.body = p.body;
    std::string received;
    const auto sink = [&](std::string_view piece) {
      received.append(piece);
      // The piece that reaches the limit is kept whole, so the printed body can be longer than the
      // limit: with a limit of 5 and pieces of 4 bytes, the sink stops after 8.
      return !p.stop_after || received.size() < *p.stop_after;
    };
    auto response = client.Do(p.request, sink);
    std::string line;
    if (!response.ok()) {
      line = "{\"error\":" + Json(response.error().text) + "}";
      // The remaining requests still run. A reply with an HTTP error status, or one with a
      // body_error, counts as a response and leaves the exit status alone.
      status = 1;
    } else {
      line = "{\"status\":" + std::to_string(response->status) + ",\"body\":" + Json(received);
      if (response->body_error) line += ",\"body_error\":" + Json(*response->body_error);
      line += "}";
    }
    std::printf("%s\n", line.c_str());
    // Lets a reader on a pipe see each result before the next request starts.
    std::fflush(stdout);
  }
  return status;
}
