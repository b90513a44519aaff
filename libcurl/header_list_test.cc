#include "libcurl/header_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrelay::curl {
namespace {

TEST(CurlEntries, EmptyValuesJoinThePreviousEntry) {
  const std::vector<http::Field> lines = {
      {"Host", "h"}, {"User-Agent", "ua"},       {"A", ""}, {"B", ""}, {"C", "c"},
      {"D", ""},     {"Accept-Encoding", "gzip"}};
  const std::vector<std::string> entries = CurlEntries(lines);
  const std::vector<std::string> head(entries.begin(), entries.begin() + 4);
  EXPECT_EQ(head, (std::vector<std::string>{"Host: h", "User-Agent: ua\r\nA: \r\nB: ",
                                            "C: c\r\nD: ", "Accept-Encoding: gzip"}));
  // Then only removals of libcurl's own fields: "Name:" alone, never written.
  for (std::size_t i = 4; i < entries.size(); ++i) EXPECT_TRUE(entries[i].ends_with(":"));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Expect:"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Accept:"), entries.end());
}

}  // namespace
}  // namespace ostrelay::curl
