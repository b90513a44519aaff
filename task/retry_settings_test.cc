/*
 * One table runs settings texts through the real parser and then through ReadRetrySettings, and
 * compares both numbers and the complete list of notes. Rows without notes show accepted values
 * and defaults; the others show that a refused value leaves the default and is reported.
 */
#include "task/retry_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelay::task {
namespace {

TEST(ReadRetrySettings, ReadsBothKeysOrTheirDefaults) {
  const std::string path = R"(C:\Program Files\ostrelay\ostrelay.properties)";
  // Builds the whole expected message, so a change in its wording has to be made here too.
  const auto note = [&](const std::string& key, const std::string& quoted, const std::string& range,
                        int used) {
    return "Invalid value " + quoted + " for property " + key + " in file " + path +
           ", accepted values: " + range + "; using " + std::to_string(used);
  };
  // Both ends of each range are accepted and the nearest values outside are refused, except that
  // -1 already fails for its sign. "0900" is read as decimal 900, and ${N} is replaced although N
  // is defined on a later line. The number of twenty digits is refused for its length before it is
  // converted.
  const struct {
    std::string text;
    int retries, delay;
    std::vector<std::string> notes;
  } cases[] = {
      {"", 2, 600, {}},
      {"cloud.service-url=https://x\n", 2, 600, {}},
      {"task.retries=0\ntask.retry-delay=60\n", 0, 60, {}},
      {"task.retries=5\ntask.retry-delay=3600\n", 5, 3600, {}},
      {"task.retries=3\n", 3, 600, {}},
      {"task.retry-delay=0900\n", 2, 900, {}},
      {"task.retries=${N}\nN=4\n", 4, 600, {}},
      {"task.retries=6\n", 2, 600, {note("task.retries", R"("6")", "0 to 5", 2)}},
      {"task.retries=-1\n", 2, 600, {note("task.retries", R"("-1")", "0 to 5", 2)}},
      {"task.retries=\n", 2, 600, {note("task.retries", R"("")", "0 to 5", 2)}},
      {"task.retries=2 \n", 2, 600, {note("task.retries", R"("2 ")", "0 to 5", 2)}},
      {"task.retries=+2\n", 2, 600, {note("task.retries", R"("+2")", "0 to 5", 2)}},
      {"task.retries=99999999999999999999\n",
       2,
       600,
       {note("task.retries", R"("99999999999999999999")", "0 to 5", 2)}},
      {"task.retry-delay=59\n", 2, 600, {note("task.retry-delay", R"("59")", "60 to 3600", 600)}},
      {"task.retry-delay=3601\n",
       2,
       600,
       {note("task.retry-delay", R"("3601")", "60 to 3600", 600)}},
      {"task.retry-delay=10m\n", 2, 600, {note("task.retry-delay", R"("10m")", "60 to 3600", 600)}},
      {"task.retries=x\ntask.retry-delay=1\n",
       2,
       600,
       {note("task.retries", R"("x")", "0 to 5", 2),
        note("task.retry-delay", R"("1")", "60 to 3600", 600)}},
  };
  for (const auto& c : cases) {
    auto map = settings::ParseSettings(c.text, [](std::string_view) { return std::string(); });
    // Stops the test here, because value() below needs a map that was parsed.
    ASSERT_TRUE(map.ok()) << c.text;
    std::vector<std::string> notes;
    const RetrySettings got = ReadRetrySettings(map.value(), path, notes);
    EXPECT_EQ(got.retries, c.retries) << c.text;
    EXPECT_EQ(got.delay_seconds, c.delay) << c.text;
    // The lists are compared in order: the note on task.retries comes before the one on
    // task.retry-delay.
    EXPECT_EQ(notes, c.notes) << c.text;
  }
}

}  // namespace
}  // namespace ostrelay::task
