// Job creation at the vendor's cloud service.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "vqt/upload.h"

namespace ostrelay::auth {

// POSTs metadata to service_url + "/api/job/create" with the API key and the
// site identity, and decodes the 200 reply into upload details.
Result<vqt::UploadDetails> CreateJob(const std::string& service_url, const std::string& segment_id,
                                     const std::string& customer_id, const std::string& postcode,
                                     const std::string& api_key, std::string_view metadata);

}  // namespace ostrelay::auth
