#include "vqt/upload.h"

#include "http/client.h"
#include "platform/platform.h"

namespace ostrelay::vqt {
namespace {

// Sends one storage request. Addresses carry the SAS in their query, so the
// client keeps the query out of every error it reports.
Result<http::Response> Send(std::string method, std::string url,
                            std::optional<std::string_view> body,
                            std::vector<http::Field> fields = {}) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.fields = std::move(fields);
  request.body = body;
  request.hide_query_in_errors = true;
  return http::Do(request);
}

}  // namespace

Status UploadFile(const UploadDetails& details, const std::string& input_path,
                  const std::string& size_text) {
  const std::string base = details.FileUploadUrl + "?" + details.Sas;

  // The create and append answers are not examined: only the flush decides.
  if (auto created = Send("PUT", base + "&resource=file", ""); !created.ok()) {
    return created.error();
  }

  Result<platform::Buffer> content = platform::ReadFile(input_path);
  if (!content.ok()) return content.error();

  // An empty file goes out with no body and no length field at all.
  std::optional<std::string_view> body;
  if (content->size() > 0) body = content->view();
  if (auto appended = Send("PATCH", base + "&action=append&position=0", body,
                           {{"Content-Type", "application/octet-stream"}});
      !appended.ok()) {
    return appended.error();
  }

  Result<http::Response> flushed =
      Send("PATCH", base + "&action=flush&position=" + size_text + "&close=true", "");
  if (!flushed.ok()) return flushed.error();
  if (flushed->status != 200) {
    return Error{"received status " + std::to_string(flushed->status) + " at the end of upload"};
  }
  return {};
}

}  // namespace ostrelay::vqt
