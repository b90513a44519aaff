// What a proxy answered within one attempt of a transfer, and the bounds
// on it: how many 407 answers one attempt may get, and how much of a 407
// page is read. libcurl reports the lines of a proxy's answer to CONNECT to
// no callback but its debug stream; the transport feeds them here under
// integrated log-on.
//
// libcurl reads a refusal page to its end, a byte at a time, so that
// another round of the log-on can use the connection. Only one page is
// worth that: the 407 that carries the challenge of the exchange under way
// (NTLM's type-2), which is read whole within the set-up bound. Any other
// refusal ends the attempt as soon as its head is in, dropping the page
// with its connection; the next round of the log-on opens a new one. So a
// page's size never stops the log-on. Where the lines are not seen (Basic
// log-on), the page is read up to the limit given, as a whole.
//
// One attempt carries one exchange of one scheme, and a completed exchange
// gets one answer: a second 407 within an attempt (a proxy that answers
// NTLM's type-3 with a fresh challenge) ends it as refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelay::curl {

// How much of a refusal is read where its lines are not seen.
inline constexpr std::size_t kRefusalReadLimit = 16 * 1024;
// At most this many scheme words of a proxy's offer are kept, each cut to
// kSchemeWordLimit bytes: what a refusal line names stays short.
inline constexpr std::size_t kOfferedWordLimit = 8;
inline constexpr std::size_t kSchemeWordLimit = 32;

// One challenge of a Proxy-Authenticate value: its scheme word as sent,
// and whether data (a token or parameters) follows it.
struct Challenge {
  std::string scheme;
  bool has_data = false;
};

// The challenges of one Proxy-Authenticate value ("Basic realm=\"x\",
// Bearer" gives Basic with data and Bearer without); unreadable items are
// skipped.
std::vector<Challenge> Challenges(std::string_view value);

// Adds word to words unless there in any letter case, or words is full.
void AddSchemeWord(std::vector<std::string>& words, std::string_view word);

class ProxyReplies {
 public:
  // exchange: the scheme word of the attempt's multi-step exchange
  // ("NTLM", "Negotiate"), or empty.
  explicit ProxyReplies(std::string exchange = {}) : exchange_(std::move(exchange)) {}

  // A line received: a status line or a field. tunnel_pending: the line
  // belongs to a proxy's answer to CONNECT.
  void Line(std::string_view line, bool tunnel_pending);

  // Called for each byte of a proxy's refusal of CONNECT that libcurl
  // reads (and as often between them): whether to end the attempt now.
  bool Cut();

  // The scheme words the last 407 offered, in the order sent.
  const std::vector<std::string>& offered() const { return offered_; }
  bool page_dropped() const { return page_dropped_; }  // a page not read
  bool repeated() const { return repeated_; }          // a second 407 in one attempt

 private:
  std::string exchange_;
  int status_ = 0;          // of the last status line
  int refusals_ = 0;        // 407 answers to CONNECT
  bool continues_ = false;  // the last 407 carries the exchange's challenge
  bool head_in_ = false;    // the last 407's head is complete
  std::size_t read_ = 0;    // bytes of the last refusal read
  std::vector<std::string> offered_;
  bool page_dropped_ = false;
  bool repeated_ = false;
};

}  // namespace ostrelay::curl
