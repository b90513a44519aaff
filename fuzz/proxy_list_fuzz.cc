// Windows' proxy and bypass lists. The input, split at NUL bytes, gives a
// proxy list, a bypass list and a host. Checked beyond "no crash":
//  - a chosen proxy has the scheme http, https or socks5, a host of at most
//    255 bytes that is not an unspecified address, and no path, query or
//    fragment; socks5 comes only from a "socks=" entry; its address reads
//    back to the same host and port;
//  - the note of a skipped entry, and a list as a log line shows it, are
//    short, and leave out whatever stands before an "@";
//  - the choice for a scheme is the same with ";" or blanks between the
//    entries, and with separators before and after the list;
//  - a bypass list matches a host exactly when one of its entries alone
//    does; "*" matches every host; an entry that is the host itself (in
//    any letter case) matches it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/proxy_list.h"
#include "fuzz/check.h"

namespace {

using ostrelay::address::BypassListMatches;
using ostrelay::address::ProxyFromList;
using ostrelay::address::ShownInLog;
using ostrelay::address::Url;

// Long enough for 100 bytes that all need escapes, the quotes, "..." and
// the reason.
constexpr std::size_t kLongestNote = 512;

std::string Shown(const std::optional<Url>& url) {
  return url ? url->String() : std::string("none");
}

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  for (char c : list) {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

std::string Join(const std::vector<std::string>& entries, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? std::string(between) : "") + entries[i];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts =
      ostrelay_fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string proxies = parts.size() > 0 ? parts[0] : "";
  const std::string bypass = parts.size() > 1 ? parts[1] : "";
  const std::string host = parts.size() > 2 ? parts[2] : "host.example";

  const std::vector<std::string> entries = Split(proxies);
  for (const char* scheme : {"http", "https"}) {
    std::vector<std::string> skipped;
    const std::optional<Url> chosen = ProxyFromList(proxies, scheme, &skipped);
    for (const std::string& note : skipped) {
      FUZZ_CHECK(note.size() <= kLongestNote, note);
      FUZZ_CHECK(note.find('@') == std::string::npos || note.starts_with("skipped \"***@"), note);
    }
    if (chosen) {
      FUZZ_CHECK(chosen->host.size() <= 255, proxies);
      FUZZ_CHECK(chosen->host != "0.0.0.0" && chosen->host != "::", proxies);
      const ostrelay::Result<Url> again = ostrelay::address::ParseUrl(chosen->String());
      FUZZ_CHECK(again.ok() && again->host == chosen->host && again->port == chosen->port,
                 chosen->String());
      FUZZ_CHECK(
          chosen->scheme == "http" || chosen->scheme == "https" || chosen->scheme == "socks5",
          chosen->scheme);
      FUZZ_CHECK(!chosen->host.empty(), proxies);
      FUZZ_CHECK(chosen->path.empty() && !chosen->has_query && chosen->fragment.empty(), proxies);
      if (chosen->scheme == "socks5") {
        FUZZ_CHECK(proxies.find('=') != std::string::npos, proxies);
      }
    }
    const std::string shown = Shown(chosen);
    FUZZ_CHECK(Shown(ProxyFromList(Join(entries, " "), scheme)) == shown, proxies);
    FUZZ_CHECK(Shown(ProxyFromList(";  " + Join(entries, ";") + "; ", scheme)) == shown, proxies);
  }

  const std::string in_log = ShownInLog(proxies);
  FUZZ_CHECK(in_log.size() <= kLongestNote, in_log);
  FUZZ_CHECK(proxies.find('@') == std::string::npos || in_log.starts_with("\"***@"), in_log);

  const std::vector<std::string> exemptions = Split(bypass);
  bool any = false;
  for (const std::string& entry : exemptions) {
    any = any || BypassListMatches(entry, "https", host, "443");
  }
  FUZZ_CHECK(BypassListMatches(bypass, "https", host, "443") == any, bypass + " / " + host);
  FUZZ_CHECK(BypassListMatches(bypass + ";*", "https", host, "443"), bypass + " / " + host);
  std::string upper = host;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  const std::vector<std::string> host_words = Split(host);
  if (host_words.size() == 1 && host_words[0] == host && upper != "<LOCAL>" &&
      host.find_first_of(":*[") == std::string::npos) {
    FUZZ_CHECK(BypassListMatches(upper, "https", host, "443"), host);
  }
  return 0;
}
