// Decompression of gzip replies, as they stream in. Concatenated gzip
// members are read one after another, as gzip readers do.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace ostrelay::curl {

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decompresses a piece and hands the output to sink. Returns false when
  // the sink asked to stop or the data is corrupt (error() then tells).
  bool Add(std::string_view piece, const http::BodySink& sink);

  // At the end of the compressed data: false when it ended inside a member.
  bool Finish();

  // The cause of the failure, e.g. "gzip: invalid header" or "unexpected EOF".
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool started_ = false;    // some compressed input has arrived
  bool in_member_ = false;  // a member has begun and not ended
  std::optional<std::string> error_;
};

}  // namespace ostrelay::curl
