#include "libcurl/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace ostrelay::curl {
namespace {

std::string Compress(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Outcome {
  std::string text;
  std::optional<std::string> error;
};

// Feeds data in pieces of the given size, then finishes.
Outcome Decode(std::string_view data, std::size_t piece) {
  GzipDecoder decoder;
  Outcome out;
  const http::BodySink sink = [&](std::string_view p) {
    out.text.append(p);
    return true;
  };
  bool ok = true;
  for (std::size_t i = 0; ok && i < data.size(); i += piece)
    ok = decoder.Add(data.substr(i, piece), sink);
  if (ok) decoder.Finish();
  out.error = decoder.error();
  return out;
}

TEST(GzipDecoder, DecodesInAnyPieceSize) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string data = Compress(text);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, data.size()}) {
    const Outcome out = Decode(data, piece);
    EXPECT_EQ(out.error, std::nullopt) << piece;
    EXPECT_EQ(out.text, text) << piece;
  }
}

TEST(GzipDecoder, OutputFarLargerThanInputComesOutWhole) {
  const std::string zeros(3 << 20, '\0');  // compresses to a few KiB, one piece
  const Outcome out = Decode(Compress(zeros), 1 << 20);
  EXPECT_EQ(out.error, std::nullopt);
  EXPECT_EQ(out.text.size(), zeros.size());
}

TEST(GzipDecoder, ConcatenatedMembersAndEmptyInput) {
  const Outcome out = Decode(Compress("one ") + Compress("") + Compress("two"), 5);
  EXPECT_EQ(out.error, std::nullopt);
  EXPECT_EQ(out.text, "one two");
  EXPECT_EQ(Decode("", 1).error, std::nullopt);
}

TEST(GzipDecoder, FaultsNameTheirCause) {
  const std::string data = Compress("some text that is long enough to matter");
  std::string bad_crc = data;
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  const std::pair<std::string, const char*> cases[] = {
      {data.substr(0, data.size() - 3), "unexpected EOF"},
      {data.substr(0, 5), "unexpected EOF"},
      {bad_crc, "gzip: invalid checksum"},
      {"plain text, not gzip", "gzip: invalid header"},
      {data + "trailing junk", "gzip: invalid header"},
      {data + Compress("x").substr(0, 4), "unexpected EOF"},
  };
  for (const auto& [input, cause] : cases) {
    for (std::size_t piece : {std::size_t{1}, input.size()}) {
      EXPECT_EQ(Decode(input, piece).error, cause) << cause << " " << piece;
    }
  }
}

TEST(GzipDecoder, SinkStopsTheDecoderWithoutAnError) {
  GzipDecoder decoder;
  int calls = 0;
  const http::BodySink stop = [&](std::string_view) { return ++calls < 1; };
  EXPECT_FALSE(decoder.Add(Compress(std::string(200000, 'a')), stop));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(decoder.error(), std::nullopt);
}

}  // namespace
}  // namespace ostrelay::curl
