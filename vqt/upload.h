// The storage upload: create, append and flush requests against the address
// a job returned, authorised by the shared-access signature alone.
#pragma once

#include <chrono>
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
// Each request fails when no byte has moved either way for stall_limit: a
// stalled connection ends the run, a slow but moving upload never does.
// Memory exhaustion gives "out of memory".
Status UploadFile(http::Client& client, const UploadDetails& details, const std::string& input_path,
                  const std::string& size_text, std::chrono::seconds stall_limit);

}  // namespace ostrelay::vqt
