#include "libcurl/gzip.h"

#include <zlib.h>

namespace ostrelay::curl {
namespace {

// zlib's messages, in the words gzip readers commonly use.
std::string Cause(const char* zlib_message) {
  const std::string_view m = zlib_message ? zlib_message : "";
  if (m == "incorrect header check" || m == "unknown compression method" ||
      m == "unknown header flags set" || m == "header crc mismatch") {
    return "gzip: invalid header";
  }
  if (m == "incorrect data check" || m == "incorrect length check") return "gzip: invalid checksum";
  return "flate: corrupt input";
}

}  // namespace

struct GzipDecoder::Stream {
  z_stream z{};
  bool open = false;
  ~Stream() {
    if (open) inflateEnd(&z);
  }
};

GzipDecoder::GzipDecoder() : stream_(std::make_unique<Stream>()) {}
GzipDecoder::~GzipDecoder() = default;

bool GzipDecoder::Add(std::string_view piece, const http::BodySink& sink) {
  if (error_) return false;
  z_stream& z = stream_->z;
  if (!stream_->open) {
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
      error_ = "gzip: out of memory";
      return false;
    }
    stream_->open = true;
  }
  if (!piece.empty()) started_ = true;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());

  unsigned char out[64 * 1024];
  bool more = z.avail_in > 0;
  while (more) {
    if (!in_member_) {
      inflateReset(&z);
      in_member_ = true;
    }
    z.next_out = out;
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      error_ = rc == Z_MEM_ERROR ? "gzip: out of memory" : Cause(z.msg);
      return false;
    }
    const std::size_t produced = sizeof out - z.avail_out;
    if (produced > 0 && sink &&
        !sink(std::string_view(reinterpret_cast<const char*>(out), produced))) {
      return false;
    }
    if (rc == Z_STREAM_END) {
      in_member_ = false;  // another member may follow
      more = z.avail_in > 0;
    } else {
      // A full output buffer may leave output pending without further input.
      more = rc != Z_BUF_ERROR && (z.avail_in > 0 || z.avail_out == 0);
    }
  }
  return true;
}

bool GzipDecoder::Finish() {
  if (error_) return false;
  if (started_ && in_member_) {
    error_ = "unexpected EOF";
    return false;
  }
  return true;
}

}  // namespace ostrelay::curl
