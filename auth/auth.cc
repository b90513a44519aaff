#include "auth/auth.h"

#include <array>
#include <chrono>

#include "base/out_of_memory.h"
#include "json/decode.h"

namespace ostrelay::auth {
namespace {

// The most reply (decompressed) held while its JSON value is incomplete. A
// service reply is a few hundred bytes; a larger one is refused rather than
// let grow without end.
constexpr std::size_t kMaxReply = 1024 * 1024;

// What is read and dropped after the first JSON value, so that a reply that
// ends soon after it leaves its connection fit for the storage requests. A
// longer tail is not read: the connection goes with it.
constexpr std::size_t kTailDrain = 64 * 1024;

// Collects the job reply until its first JSON value is complete, then
// drains a short tail. The decoder tells when the value is complete; it is
// asked again each time the body has doubled, so the work stays linear.
class ReplyBody {
 public:
  // Takes a piece of the body; false to stop reading.
  bool Add(std::string_view piece) {
    if (complete_) return Drain(piece.size());
    const std::size_t room = kMaxReply - body_.size();
    body_.append(piece.substr(0, room));
    if (body_.size() >= next_check_ || body_.size() == kMaxReply) {
      complete_ = !Decode().truncated;
      next_check_ = 2 * body_.size();
    }
    if (piece.size() <= room) return true;
    if (complete_) return Drain(piece.size() - room);
    too_large_ = true;
    return false;
  }

  bool too_large() const { return too_large_; }

  // The outcome once the body has ended.
  Result<vqt::UploadDetails> Finish(const std::optional<std::string>& body_error) {
    json::DecodeOutcome outcome = Decode();
    // A reply that ended early or does not decode is one that cannot be
    // used, whatever cut it.
    if (outcome.truncated && body_error) return Error{*body_error, Cause::kServiceRefused};
    if (!outcome.status.ok()) return Error{outcome.status.error().text, Cause::kServiceRefused};
    return details_;
  }

 private:
  bool Drain(std::size_t size) {
    tail_ += size;
    return tail_ <= kTailDrain;
  }

  json::DecodeOutcome Decode() {
    details_ = vqt::UploadDetails{};
    const std::array<json::TextField, 2> fields{{
        {"FileUploadUrl", &details_.FileUploadUrl},
        {"Sas", &details_.Sas},
    }};
    return json::DecodeRecord(body_, "vqt.UploadDetails", fields);
  }

  std::string body_;
  bool complete_ = false;  // the first value has ended (or broken)
  bool too_large_ = false;
  std::size_t next_check_ = 1;
  std::size_t tail_ = 0;  // bytes after the complete value, read and dropped
  vqt::UploadDetails details_;
};

Result<vqt::UploadDetails> Create(http::Client& client, const std::string& service_url,
                                  const std::string& segment_id, const std::string& customer_id,
                                  const std::string& postcode, const std::string& api_key,
                                  std::string_view metadata, std::chrono::seconds stall_limit) {
  http::Request request;
  request.method = "POST";
  request.url = service_url;
  request.url.append("/api/job/create");
  request.fields = {
      {"Authorization", api_key},
      {"x-vqt-uk-segment-id", segment_id},
      {"x-vqt-uk-customer-id", customer_id},
      {"x-postcode", postcode},
  };
  request.body = metadata;
  request.stall_limit = stall_limit;

  ReplyBody reply;
  Result<http::Response> response =
      client.Do(request, [&](std::string_view piece) { return reply.Add(piece); });
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    return Error{"received " + std::to_string(response->status) +
                     " response from VQT service, but expected 200",
                 StatusCause(response->status)};
  }
  if (reply.too_large()) return Error{"job reply exceeds 1 MiB", Cause::kServiceRefused};
  return reply.Finish(response->body_error);
}

}  // namespace

Result<vqt::UploadDetails> CreateJob(http::Client& client, const std::string& service_url,
                                     const std::string& segment_id, const std::string& customer_id,
                                     const std::string& postcode, const std::string& api_key,
                                     std::string_view metadata, std::chrono::seconds stall_limit) {
  return CatchOutOfMemory([&] {
    return Create(client, service_url, segment_id, customer_id, postcode, api_key, metadata,
                  stall_limit);
  });
}

}  // namespace ostrelay::auth
