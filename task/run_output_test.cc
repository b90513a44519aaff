/*
 * Checks which lines RunOutput keeps and how MessageOf strips them. Most cases go through Fed in
 * several piece sizes, since the result must not depend on where the stream happens to be split.
 * Long lines are tested against kLineLimit, with one-, two- and three-byte characters at the cut.
 */
#include "task/run_output.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrelay::task {
namespace {

// Feeds bytes in pieces of the given size; 0 means all at once. The step is never 0, or the loop
// would not end, and empty input makes no call to Feed.
RunOutput Fed(std::string_view bytes, std::size_t piece = 0) {
  RunOutput out;
  if (piece == 0) piece = bytes.size() == 0 ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) out.Feed(bytes.substr(at, piece));
  return out;
}

TEST(RunOutput, KeepsTheFirstAndLastLines) {
  const struct {
    std::string output;
    std::string first, last;
  } cases[] = {
      {"", "", ""},
      {"\n\n \t\n", "", ""},
      {"one\n", "one", "one"},
      {"one", "one", "one"},
      {"one\ntwo\nthree\n", "one", "three"},
      {"one\ntwo\nthree", "one", "three"},
      {"one\r\ntwo\r\n", "one", "two"},
      {"one\n\n  \ntwo\n\n\n", "one", "two"},
      {"one\ntwo\n   ", "one", "two"},
      {"flag provided but not defined: -x\nUsage of ostrelay.exe:\n  -verify\n    \tVerify the "
       "MD5Sum of the file uploaded to VQT\n",
       "flag provided but not defined: -x", "    \tVerify the MD5Sum of the file uploaded to VQT"},
  };
  for (const auto& c : cases) {
    // Pieces of one byte put "\r" and "\n" in separate calls, so the carriage return must wait in
    // current_ until the line ends.
    for (std::size_t piece : {0, 1, 2, 3, 7}) {
      const RunOutput out = Fed(c.output, piece);
      EXPECT_EQ(out.FirstLine(), c.first) << c.output << " in pieces of " << piece;
      EXPECT_EQ(out.LastLine(), c.last) << c.output << " in pieces of " << piece;
    }
  }
}

// However long the lines before it, the last line is the run's own.
TEST(RunOutput, LastLineAfterAVeryLongLine) {
  const std::string long_line = "2026/12/16 02:30:01 Postcode: " + std::string(100 * 1024, 'x');
  const std::string last = "2026/12/16 02:30:02 Error reading metadata file m: open m: denied";
  const std::string output = long_line + "\n" + last + "\n";
  for (std::size_t piece : {0, 1000, 4096, 65536}) {
    const RunOutput out = Fed(output, piece);
    EXPECT_EQ(out.LastLine(), last);
    const std::string first = out.FirstLine();
    // The 4096 bytes kept plus the three dots; the text is ASCII, so no byte is lost to a
    // character boundary.
    EXPECT_EQ(first.size(), RunOutput::kLineLimit + 3);
    EXPECT_EQ(first, long_line.substr(0, RunOutput::kLineLimit) + "...");
  }
}

TEST(RunOutput, CutsALongLineOnACharacterBoundary) {
  // "é" is two bytes: with an odd prefix, the limit falls inside one.
  std::string line = "x";
  while (line.size() < RunOutput::kLineLimit + 10) line += "\xc3\xa9";
  // After "x", 4095 bytes remain for two-byte characters: 2047 fit whole and the lead byte of the
  // next is dropped, which leaves 4095 bytes.
  const RunOutput out = Fed(line + "\n");
  EXPECT_EQ(out.LastLine(), line.substr(0, RunOutput::kLineLimit - 1) + "...");
  std::string euro = "ab";
  while (euro.size() < RunOutput::kLineLimit + 10) euro += "\xe2\x82\xac";
  // After "ab", 4094 bytes hold 1364 three-byte characters and two bytes of another, which both
  // go. There is no line feed, so LastLine cuts the pending line.
  EXPECT_EQ(Fed(euro).LastLine(), euro.substr(0, RunOutput::kLineLimit - 2) + "...");
}

TEST(MessageOf, DropsTheStampAndTheLineEnd) {
  EXPECT_EQ(MessageOf("2026/12/16 02:30:04 Successfully uploaded\r\n"), "Successfully uploaded");
  EXPECT_EQ(MessageOf("2026/12/16 02:30:04 "), "");
  // The space after the seconds is part of the stamp, so with another character there the line
  // stays whole.
  EXPECT_EQ(MessageOf("2026/12/16 02:30:04x"), "2026/12/16 02:30:04x");
  EXPECT_EQ(MessageOf("2026-12-16 02:30:04 a"), "2026-12-16 02:30:04 a");
  EXPECT_EQ(MessageOf("Usage of x:\n"), "Usage of x:");
  EXPECT_EQ(MessageOf(""), "");
}

TEST(RunOutput, LastLoggedLineIsTheLastStampedOne) {
  // A stamped line wins over unstamped ones after it, ended or not. A stamp without seconds does
  // not count, so that case falls back to the last line.
  const struct {
    std::string output;
    std::string logged;
  } cases[] = {
      {"", ""},
      {"plain\n", "plain"},
      {"2026/12/18 03:00:00 Error x\ncustomer-id=${segment-id}\n", "2026/12/18 03:00:00 Error x"},
      {"2026/12/18 03:00:00 a\n2026/12/18 03:00:01 b", "2026/12/18 03:00:01 b"},
      {"2026/12/18 03:00:00 a\nhalf a li", "2026/12/18 03:00:00 a"},
      {"2026/12/18 03:00 short\nlast\n", "last"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1, 5}) {
      EXPECT_EQ(Fed(c.output, piece).LastLoggedLine(), c.logged) << c.output << " / " << piece;
    }
  }
}

}  // namespace
}  // namespace ostrelay::task
