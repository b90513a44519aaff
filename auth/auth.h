// Job creation at the vendor's cloud service.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/client.h"
#include "vqt/upload.h"

namespace ostrelay::auth {

// POSTs metadata to service_url + "/api/job/create" through client with the
// API key and the site identity, and decodes the 200 reply into upload
// details. A reply of more than 1 MiB (decompressed) before its JSON value
// is complete fails with "job reply exceeds 1 MiB"; memory exhaustion gives
// "out of memory". The request fails when no byte has moved either way for
// stall_limit: a service that took the request and went silent must not
// hold an unattended run for ever.
Result<vqt::UploadDetails> CreateJob(http::Client& client, const std::string& service_url,
                                     const std::string& segment_id, const std::string& customer_id,
                                     const std::string& postcode, const std::string& api_key,
                                     std::string_view metadata, std::chrono::seconds stall_limit);

}  // namespace ostrelay::auth
