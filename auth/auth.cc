#include "auth/auth.h"

#include <array>
#include <chrono>

#include "http/client.h"
#include "json/decode.h"

namespace ostrelay::auth {
namespace {

#ifndef OSTRELAY_JOB_STALL_SECONDS
#error "OSTRELAY_JOB_STALL_SECONDS must be defined by the build"
#endif

// The job request fails when no byte has moved either way for this long
// (set by the build, 120 s unless configured otherwise). An unattended run
// must not wait for ever on a service that took the request and went
// silent, while a large metadata file or a slow reply still goes through.
// The storage requests have no such bound.
constexpr std::chrono::seconds kJobStallLimit{OSTRELAY_JOB_STALL_SECONDS};
static_assert(kJobStallLimit.count() > 0, "the job request's stall bound must be positive");

// What is read and dropped after the first JSON value, so that a reply that
// ends soon after it leaves its connection fit for the storage requests. A
// longer tail is not read: the connection goes with it.
constexpr std::size_t kTailDrain = 64 * 1024;

// Decodes the job reply as it arrives. The decoder re-runs on what has come
// so far each time the body has doubled, which keeps the work linear in the
// body size. Once the first JSON value is complete or broken, the rest is
// never examined, so nothing after it can change the outcome.
class ReplyDecoder {
 public:
  bool Add(std::string_view piece) {
    if (!outcome_.truncated) {
      tail_ += piece.size();
      return tail_ <= kTailDrain;
    }
    body_.append(piece);
    if (body_.size() >= next_decode_) Decode();
    return outcome_.truncated || tail_ <= kTailDrain;
  }

  Result<vqt::UploadDetails> Finish(const std::optional<std::string>& body_error) {
    if (decoded_size_ != body_.size()) Decode();
    if (outcome_.truncated && body_error) return Error{*body_error};
    if (outcome_.error) return *outcome_.error;
    return details_;
  }

 private:
  void Decode() {
    details_ = vqt::UploadDetails{};
    const std::array<json::TextField, 2> fields{{
        {"FileUploadUrl", &details_.FileUploadUrl},
        {"Sas", &details_.Sas},
    }};
    outcome_ = json::DecodeRecord(body_, "vqt.UploadDetails", fields);
    decoded_size_ = body_.size();
    next_decode_ = 2 * body_.size();
  }

  std::string body_;
  std::size_t decoded_size_ = 0;
  std::size_t next_decode_ = 0;
  std::size_t tail_ = 0;  // bytes after the decoded value, read and dropped
  vqt::UploadDetails details_;
  json::DecodeOutcome outcome_{Error{"EOF"}, true};
};

}  // namespace

Result<vqt::UploadDetails> CreateJob(const std::string& service_url, const std::string& segment_id,
                                     const std::string& customer_id, const std::string& postcode,
                                     const std::string& api_key, std::string_view metadata) {
  http::Request request;
  request.method = "POST";
  request.url = service_url + "/api/job/create";
  request.fields = {
      {"Authorization", api_key},
      {"x-vqt-uk-segment-id", segment_id},
      {"x-vqt-uk-customer-id", customer_id},
      {"x-postcode", postcode},
  };
  request.body = metadata;
  request.stall_limit = kJobStallLimit;

  ReplyDecoder decoder;
  Result<http::Response> response =
      http::Do(request, [&](std::string_view piece) { return decoder.Add(piece); });
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    return Error{"received " + std::to_string(response->status) +
                 " response from VQT service, but expected 200"};
  }
  return decoder.Finish(response->body_error);
}

}  // namespace ostrelay::auth
