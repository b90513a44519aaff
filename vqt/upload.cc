#include "vqt/upload.h"

#include <chrono>

#include "base/out_of_memory.h"
#include "platform/platform.h"

namespace ostrelay::vqt {
namespace {

// Sends one storage request. Addresses carry the SAS in their query, so the
// client keeps the query out of every error it reports.
Result<http::Response> Send(http::Client& client, std::chrono::seconds stall_limit,
                            std::string method, std::string url,
                            std::optional<std::string_view> body,
                            std::vector<http::Field> fields = {}) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.fields = std::move(fields);
  request.body = body;
  request.hide_query_in_errors = true;
  request.stall_limit = stall_limit;
  return client.Do(request);
}

std::string Address(const UploadDetails& details, std::string_view suffix) {
  std::string address = details.FileUploadUrl;
  address.append("?").append(details.Sas).append(suffix);
  return address;
}

Status Upload(http::Client& client, const UploadDetails& details, const std::string& input_path,
              const std::string& size_text, std::chrono::seconds stall_limit) {
  // The create and append answers are not examined: only the flush decides.
  if (auto created = Send(client, stall_limit, "PUT", Address(details, "&resource=file"), "");
      !created.ok()) {
    return created.error();
  }

  Result<platform::Buffer> content = platform::ReadFile(input_path);
  if (!content.ok()) return Error{content.error().text, Cause::kLocal};

  // An empty file goes out with no body and no length field at all.
  std::optional<std::string_view> body;
  if (content->size() > 0) body = content->view();
  if (auto appended =
          Send(client, stall_limit, "PATCH", Address(details, "&action=append&position=0"), body,
               {{"Content-Type", "application/octet-stream"}});
      !appended.ok()) {
    return appended.error();
  }

  std::string flush_suffix = "&action=flush&position=";
  flush_suffix.append(size_text).append("&close=true");
  Result<http::Response> flushed =
      Send(client, stall_limit, "PATCH", Address(details, flush_suffix), "");
  if (!flushed.ok()) return flushed.error();
  if (flushed->status != 200) {
    return Error{"received status " + std::to_string(flushed->status) + " at the end of upload",
                 StatusCause(flushed->status)};
  }
  return {};
}

}  // namespace

Status UploadFile(http::Client& client, const UploadDetails& details, const std::string& input_path,
                  const std::string& size_text, std::chrono::seconds stall_limit) {
  return CatchOutOfMemory(
      [&] { return Upload(client, details, input_path, size_text, stall_limit); });
}

}  // namespace ostrelay::vqt
