/*
 * Records the request before it plays the next canned reply, so an exchange that throws or fails
 * still shows up in sent. A reply's body reaches the sink only when the reply is final.
 */
#include "tests/doubles/fake_transport.h"

#include <algorithm>
#include <new>

#include "http/redirect.h"

namespace ostrelay::http {

Result<Reply> FakeTransport::Exchange(const WireRequest& request, const BodySink& sink) {
  Sent record;
  record.method = request.method;
  record.address.append(request.url->scheme).append("://").append(request.url->HostPort());
  record.address.append(request.target);
  record.head = request.head;
  if (request.body) record.body = std::string(*request.body);
  record.stall_limit = request.stall_limit;
  sent.push_back(std::move(record));

  Canned canned;
  if (!replies.empty()) {
    canned = std::move(replies.front());
    replies.pop_front();
  }
  if (canned.out_of_memory) throw std::bad_alloc();
  if (canned.error) return Error{*canned.error, canned.error_class};
  // A reply that is not final, such as a redirect to follow, adds no entry to deliveries.
  if (IsFinal(canned.status, canned.location)) {
    Delivery delivery;
    const std::string_view body = canned.body;
    // A step of 0 would never advance the loop below.
    const std::size_t step = std::max<std::size_t>(canned.piece, 1);
    for (std::size_t at = 0; sink && at < body.size(); at += step) {
      const std::string_view piece = body.substr(at, step);
      // A refused piece is not counted: with pieces of 4 bytes and the second refused, taken stays
      // 4.
      if (!sink(piece)) {
        delivery.stopped = true;
        break;
      }
      delivery.taken += piece.size();
    }
    deliveries.push_back(delivery);
  }
  return Reply{canned.status, canned.location, canned.body_error};
}

std::vector<std::string> WrittenLines(const FakeTransport::Sent& sent) {
  std::vector<std::string> lines;
  for (const Field& line : sent.head) {
    lines.push_back(line.name + ": " + (line.name == "User-Agent" ? "*" : line.value));
  }
  return lines;
}

}  // namespace ostrelay::http
