// Redirects: which responses the client follows, and what each further
// request of a chain carries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "address/url.h"
#include "base/error.h"
#include "http/message.h"

namespace ostrelay::http {

// One request of a chain, as it goes out.
struct Hop {
  std::string method;
  address::Url url;
  std::string address;     // the address text that errors name
  bool with_body = false;  // whether the caller's body goes along
  // The fields this request carries: the caller's, less those kept from
  // other hosts, with Referer and Basic credentials from the address added.
  std::vector<Field> fields;
};

// Whether a response ends the chain: every status but 301, 302, 303, and
// 307 or 308 with a Location. An empty Location counts as none.
bool IsFinal(int status, std::string_view location);

// The requests of one call to Do, from the caller's request on.
class RedirectChain {
 public:
  static constexpr int kMaxRequests = 10;

  RedirectChain(const Request& request, address::Url url);

  const Hop& hop() const { return hop_; }

  // Moves on to the request that answers the current one's redirect
  // response (a status for which IsFinal is false), or fails with the cause
  // that ends the chain: a missing or unreadable Location, a move from https
  // to http, or the limit of ten requests.
  Status Follow(int status, std::string_view location);

 private:
  void SetFields(const address::Url* previous);

  const Request& request_;
  address::Url first_;
  bool same_site_ = true;  // every address so far shares the first one's host and port
  int requests_ = 1;
  Hop hop_;
};

}  // namespace ostrelay::http
