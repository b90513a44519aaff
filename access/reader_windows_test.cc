// The Windows reader against descriptors that the system builds: each is
// read entry by entry and must give what the test helper reads from the
// same SDDL text (generic rights mapped, aliases as SIDs).
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include "access/reader_windows.h"
#include "access/sddl_rows_for_tests.h"
#include "platform/windows_owned.h"
#include "platform/windows_text.h"

namespace ostrelay::access {
namespace {

TEST(ReaderWindowsTest, GivesTheEntriesOfTheDescriptor) {
  const char* const cases[] = {
      "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-20)",
      "O:S-1-5-21-1-2-3-1105D:(A;;GR;;;WD)(D;;GW;;;BU)(A;OICIIO;GA;;;CO)(A;ID;GXGR;;;AU)",
      "O:SYD:PAI(A;CIIO;0x1301bf;;;S-1-5-21-1-2-3-513)(A;NP;WDWO;;;IU)",
      "O:BAD:",
  };
  for (const char* sddl : cases) {
    SCOPED_TRACE(sddl);
    platform::LocalBlock<void> descriptor;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        platform::Wide(sddl).c_str(), SDDL_REVISION_1, descriptor.out(), nullptr));
    const Result<Security> read = SecurityFromDescriptor(descriptor.get(), "x");
    ASSERT_TRUE(read.ok()) << read.error().text;
    const Result<Security> expected = SecurityFromSddl(sddl);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(read->owner, expected->owner);
    EXPECT_EQ(read->has_list, expected->has_list);
    ASSERT_EQ(read->list.size(), expected->list.size());
    for (std::size_t i = 0; i < read->list.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(read->list[i].type, expected->list[i].type);
      EXPECT_EQ(read->list[i].flags, expected->list[i].flags);
      EXPECT_EQ(read->list[i].mask, expected->list[i].mask);
      EXPECT_EQ(read->list[i].sid, expected->list[i].sid);
    }
  }
}

TEST(ReaderWindowsTest, NoListAtAll) {
  // A descriptor with no access list: anyone has access.
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  const Result<Security> absent = SecurityFromDescriptor(&sd, "x");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_list);
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  const Result<Security> null_list = SecurityFromDescriptor(&sd, "x");
  ASSERT_TRUE(null_list.ok());
  EXPECT_FALSE(null_list->has_list);
}

}  // namespace
}  // namespace ostrelay::access
