// What a proxy answered within one attempt of a transfer, and the bounds
// on it: how many 407 answers one attempt may get, and how much of a 407
// page is read. libcurl reports the lines of a proxy's answer to CONNECT to
// no callback but its debug stream; the transport feeds them here.
//
// A 407 page is read so that the log-on can go on over its connection. Up
// to kRefusalPageLimit bytes of one answer (head and body) are read; past
// that the attempt ends and drops the connection, and the next round of the
// log-on opens a new one. The one page whose connection an exchange needs,
// the 407 that carries the challenge of the scheme being tried (NTLM's
// type-2), is read to its end within the set-up bound.
//
// One attempt carries one exchange of one scheme, and a completed exchange
// gets one answer: a second 407 within an attempt (a proxy that answers
// NTLM's type-3 with a fresh challenge) ends it as refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelay::http {

inline constexpr std::size_t kRefusalPageLimit = 256 * 1024;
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
  bool page_dropped() const { return page_dropped_; }  // a page over its bound
  bool repeated() const { return repeated_; }          // a second 407 in one attempt

 private:
  std::string exchange_;
  int status_ = 0;          // of the last status line
  int refusals_ = 0;        // 407 answers to CONNECT
  bool continues_ = false;  // the last 407 carries the exchange's challenge
  std::size_t read_ = 0;    // bytes of the last refusal read
  std::vector<std::string> offered_;
  bool page_dropped_ = false;
  bool repeated_ = false;
};

}  // namespace ostrelay::http
