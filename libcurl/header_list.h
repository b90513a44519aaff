// A request's head as libcurl takes it: a header list of "Name: value"
// entries, with the tricks that make libcurl write exactly the lines given.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "http/message.h"

namespace ostrelay::curl {

// The lines as entries of libcurl's header list. libcurl writes an entry
// verbatim when it has text after its colon, and takes "Name:" alone as an
// order to drop its own field of that name; so a line with an empty value is
// joined to the entry before it with CR LF, which puts "Name: " on the wire.
// Removal entries for the fields libcurl would add by itself follow.
std::vector<std::string> CurlEntries(const std::vector<http::Field>& lines);

// A libcurl header list, freed with its owner.
class HeaderList {
 public:
  HeaderList() = default;
  explicit HeaderList(const std::vector<std::string>& entries);
  bool ok() const { return ok_; }  // false: out of memory
  curl_slist* get() const { return list_.get(); }
  char* last_entry() const;  // the last entry's text, in the list's own memory

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
  bool ok_ = true;
};

// The last header entry of a request with zero_length_on_http2: a removal
// order as it stands (blanks alone after the colon), turned into
// "Content-Length: 0" in place once the connection turns out to run HTTP/2.
inline constexpr char kSpareLength[] = "Content-Length:  ";
inline constexpr std::size_t kSpareLengthDigit = sizeof kSpareLength - 2;

}  // namespace ostrelay::curl
