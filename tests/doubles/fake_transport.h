// A Transport for unit tests: records each request it is given and answers
// with canned replies, delivering their bodies in pieces to the sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "http/transport.h"

namespace ostrelay::http {

class FakeTransport final : public Transport {
 public:
  struct Sent {
    std::string method;
    std::string address;      // scheme://host[:port] and the request target
    std::vector<Field> head;  // the lines after the request line
    std::optional<std::string> body;
    std::optional<std::chrono::seconds> stall_limit;
  };
  struct Canned {
    int status = 200;
    std::string location{};
    std::string body{};
    std::size_t piece = 1024;  // bytes per sink call
    std::optional<std::string> body_error{};
    std::optional<std::string> error{};  // the exchange fails with this cause
    Cause error_class = Cause::kOther;   // and this class
    bool out_of_memory = false;          // the exchange throws std::bad_alloc
  };
  // What the sink made of a final reply's body.
  struct Delivery {
    std::size_t taken = 0;  // bytes in the pieces it accepted
    bool stopped = false;   // it returned false before the end
  };

  std::vector<Sent> sent;
  std::deque<Canned> replies;        // played in order; none left: 200, empty body
  std::vector<Delivery> deliveries;  // one per final reply, in order

  Result<Reply> Exchange(const WireRequest& request, const BodySink& sink) override;
};

// The head lines after the request line as they go out over HTTP/1.1,
// "Name: value", with the User-Agent value replaced by "*".
std::vector<std::string> WrittenLines(const FakeTransport::Sent& sent);

}  // namespace ostrelay::http
