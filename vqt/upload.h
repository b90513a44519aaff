// The storage upload: create, append and flush requests against the address
// a job returned, authorised by the shared-access signature alone.
#pragma once

#include <string>

#include "base/error.h"
#include "http/client.h"

namespace ostrelay::vqt {

struct UploadDetails {
  std::string FileUploadUrl;
  std::string Sas;  // a credential: never in an error text or a log line
};

// Writes the file at input_path to details.FileUploadUrl through client.
// size_text is the file's size as queried before anything was sent; it is
// the flush position. Success only when the flush is answered with 200.
// Memory exhaustion gives "out of memory".
Status UploadFile(http::Client& client, const UploadDetails& details,
                  const std::string& input_path, const std::string& size_text);

}  // namespace ostrelay::vqt
