#include "libcurl/header_list.h"

namespace ostrelay::curl {

std::vector<std::string> CurlEntries(const std::vector<http::Field>& lines) {
  std::vector<std::string> entries;
  entries.reserve(lines.size() + 6);
  for (const http::Field& line : lines) {
    if (!line.value.empty()) {
      entries.push_back(line.name + ": " + line.value);
    } else if (!entries.empty()) {
      entries.back() += "\r\n" + line.name + ": ";
    } else {
      entries.push_back(line.name + ";");  // written "Name:", the nearest libcurl allows
    }
  }
  // Fields libcurl adds on its own unless told otherwise. An entry that is
  // only "Name:" is never written itself; a field of the same name that the
  // lines carry stands before it and is written as usual.
  for (const char* removal :
       {"Accept:", "Expect:", "Content-Type:", "Transfer-Encoding:", "Proxy-Connection:"}) {
    entries.emplace_back(removal);
  }
  return entries;
}

HeaderList::HeaderList(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    curl_slist* next = curl_slist_append(list_.get(), entry.c_str());
    if (!next) {
      ok_ = false;
      return;
    }
    if (!list_) list_.reset(next);
  }
}

char* HeaderList::last_entry() const {
  curl_slist* node = list_.get();
  while (node && node->next) node = node->next;
  return node ? node->data : nullptr;
}

}  // namespace ostrelay::curl
