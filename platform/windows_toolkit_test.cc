// The Windows toolkit (owned handles, SIDs, accounts, the program's path,
// the data folder, writing), run under Wine by scripts/build-windows.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/accounts.h"
#include "platform/windows_account.h"
#include "platform/windows_owned.h"
#include "platform/windows_system.h"
#include "platform/windows_text.h"

namespace ostrelay::platform {
namespace {

namespace fs = std::filesystem;

// GetHandleInformation serves as the probe: it succeeds on an open handle and fails on a closed
// one. Nothing may open a handle between the reset and the second probe, since the system could
// hand out the same value again.
TEST(WindowsToolkitTest, AHandleIsClosedOnceAndMovesWithItsOwner) {
  HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  Handle first(raw);
  Handle second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): what a move leaves is the case
  EXPECT_EQ(second.get(), raw);
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(raw, &flags));
  second.reset();
  EXPECT_FALSE(::GetHandleInformation(raw, &flags));  // closed
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A failed open (INVALID_HANDLE_VALUE) owns nothing; FindHandle's "none"
  // is that value too.
  Handle failed(
      ::CreateFileW(L"C:\\no such folder\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // CreateFileW reports failure as INVALID_HANDLE_VALUE whereas CreateEventW returns null.
  EXPECT_FALSE(failed.valid());
  FindHandle none;
  EXPECT_EQ(none.get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(none.valid());
}

TEST(WindowsToolkitTest, SidsByStringAndByAccount) {
  // Accounts are given as SID strings in either case or as names with or without their domain. The
  // last but one begins with a valid SID, so it fails only if the text after the SID is taken into
  // account.
  const struct {
    const char* account;
    const char* sid;  // nullptr: an error
  } cases[] = {
      {"S-1-5-20", "S-1-5-20"},
      {"s-1-5-32-544", "S-1-5-32-544"},
      {"NT AUTHORITY\\NETWORK SERVICE", "S-1-5-20"},
      {"network service", "S-1-5-20"},
      {"LOCAL SERVICE", "S-1-5-19"},
      {"NT AUTHORITY\\SYSTEM", "S-1-5-18"},
      {"S-1-5-20)(A;;FA;;;WD", nullptr},
      {"no account is called this here", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    const Result<Sid> sid = AccountSid(c.account);
    if (c.sid == nullptr) {
      ASSERT_FALSE(sid.ok());
      EXPECT_FALSE(sid.error().text.empty());
      continue;
    }
    ASSERT_TRUE(sid.ok()) << sid.error().text;
    EXPECT_EQ(sid.value().String(), c.sid);
    EXPECT_TRUE(::IsValidSid(sid.value().get()));
    // The free function must agree with the String method on the same SID.
    EXPECT_EQ(SidString(sid.value().get()), std::optional<std::string>(c.sid));
    const std::optional<Sid> copy = Sid::Copy(sid.value().get());
    ASSERT_TRUE(copy.has_value());
    // EqualSid compares contents, not addresses, so the copy may live in its own memory.
    EXPECT_TRUE(::EqualSid(copy->get(), sid.value().get()));
  }
  EXPECT_FALSE(Sid::Copy(nullptr).has_value());
  EXPECT_FALSE(SidString(nullptr).has_value());
}

TEST(WindowsToolkitTest, TheDataFolderAndTheProgramsPath) {
  const Result<std::string> data = DataFolder();
  ASSERT_TRUE(data.ok()) << data.error().text;
  EXPECT_TRUE(data.value().ends_with("\\ostrelay")) << data.value();
  // The size test comes first so that index 1 exists; the colon shows a path with a drive letter.
  EXPECT_TRUE(data.value().size() > 3 && data.value()[1] == ':') << data.value();

  const Result<std::string> self = ModulePath();
  ASSERT_TRUE(self.ok()) << self.error().text;
  EXPECT_TRUE(self.value().ends_with(".exe")) << self.value();
  // The path is UTF-8, so it goes through Wide before the file system sees it.
  EXPECT_TRUE(fs::exists(fs::path(Wide(self.value()))));
}

TEST(WindowsToolkitTest, WriteAllWritesEveryByteAndSaysWhyNot) {
  const fs::path file =
      fs::temp_directory_path() / ("ostrelay-write-" + std::to_string(::GetCurrentProcessId()));
  std::string bytes(3 << 20, '\0');
  // The pattern repeats every 256 bytes, because 7 is odd, and holds each byte value once per
  // round. A lost or doubled piece shows unless its length is a multiple of 256.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    // The share mode is 0, so the file cannot be opened again until this handle is closed. The
    // block ends its life before the stream below reads the file.
    const Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out.valid());
    const Status written = WriteAll(out.get(), bytes);
    ASSERT_TRUE(written.ok()) << written.error().text;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), bytes);
  in.close();

  {
    // A handle opened for reading only: the system's text.
    const Handle reading(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reading.valid());
    const Status refused = WriteAll(reading.get(), "x");
    ASSERT_FALSE(refused.ok());
    // Both sides come from SystemText, so the comparison holds whatever the wording of the
    // system's message.
    EXPECT_EQ(refused.error().text, SystemText(ERROR_ACCESS_DENIED));
  }
  // The stream and the reading handle are closed by now; an open one without delete sharing would
  // keep the file from being removed.
  fs::remove(file);
}

}  // namespace
}  // namespace ostrelay::platform
