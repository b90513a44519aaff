/*
 * Checks the exact text FormatLine gives for fixed times, so no clock is read.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

namespace ostrelay::logging {
namespace {

TEST(FormatLine, PadsEveryFieldAndEndsWithOneLineFeed) {
  const platform::LocalTime t{2026, 1, 2, 3, 4, 5};
  EXPECT_EQ(FormatLine(t, "hello"), "2026/01/02 03:04:05 hello\n");
  EXPECT_EQ(FormatLine(t, "two\nlines\n"), "2026/01/02 03:04:05 two\nlines\n");
  // The stamp's trailing space keeps line.back() valid for an empty message.
  EXPECT_EQ(FormatLine(t, ""), "2026/01/02 03:04:05 \n");
  EXPECT_EQ(FormatLine({987, 12, 31, 23, 59, 9}, "x"), "0987/12/31 23:59:09 x\n");
}

}  // namespace
}  // namespace ostrelay::logging
