/*
 * Checks the moves RotationPlan lists, without a System: when the size bound sets in, their order
 * and the number of files kept.
 */
#include "task/rotation.h"

#include <gtest/gtest.h>

namespace ostrelay::task {
namespace {

TEST(RotationPlan, MovesEachFileUpOnceTheBoundIsReached) {
  const std::string log = R"(C:\ProgramData\ostrelay\logs\ostrelay.log)";
  EXPECT_TRUE(RotationPlan(log, 0).empty());
  EXPECT_TRUE(RotationPlan(log, kRotateAt - 1).empty());
  const std::vector<Move> want = {
      {log + ".4", log + ".5"}, {log + ".3", log + ".4"}, {log + ".2", log + ".3"},
      {log + ".1", log + ".2"}, {log, log + ".1"},
  };
  EXPECT_EQ(RotationPlan(log, kRotateAt), want);
  // However far the log is over the bound, it still moves up by one number only.
  EXPECT_EQ(RotationPlan(log, kRotateAt * 100), want);
  EXPECT_EQ(kRotateAt, 1024u * 1024u);
}

TEST(RotationPlan, KeepsAsManyAsAsked) {
  // A size equal to the bound is enough; with one file kept, only the log itself moves.
  EXPECT_EQ(RotationPlan("a.log", 10, 10, 1), (std::vector<Move>{{"a.log", "a.log.1"}}));
  EXPECT_EQ(RotationPlan("a.log", 10, 10, 2),
            (std::vector<Move>{{"a.log.1", "a.log.2"}, {"a.log", "a.log.1"}}));
  EXPECT_TRUE(RotationPlan("a.log", 10, 10, 0).empty());
}

}  // namespace
}  // namespace ostrelay::task
