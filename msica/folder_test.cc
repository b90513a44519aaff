/*
 * Checks the decisions behind the folder and key actions, and the exception boundary, using plain
 * strings and lambdas in place of an installer session. Most tests walk a table of cases and name
 * the current one with SCOPED_TRACE, so a failure tells which row broke. Expected descriptors,
 * arguments and task XML are written out in full and compared whole, so an unwanted change
 * anywhere in the result fails the test.
 */
#include "msica/folder.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "msica/boundary.h"
#include "msica/task_key.h"

namespace ostrelay::msica {
namespace {

// Each result is the fixed base plus one entry for the account: for the data folder, "(A;" +
// "OICI;0x1200a9" + ";;;" + "S-1-5-20" + ")". A lost P, which would let entries be inherited from
// above, shows up as a difference here.
TEST(FolderSddlTest, ProtectedAndForTheAccountOnly) {
  struct Case {
    const char* name;
    Result<std::string> (*sddl)(std::string_view);
    const char *sid, *want;
  };
  const Case cases[] = {
      {"data folder", DataFolderSddl, "S-1-5-20",
       "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-20)"},
      {"logs folder", LogsFolderSddl, "S-1-5-21-1-2-3-1105",
       "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1105)"},
      // Users read and execute; nobody but SYSTEM and Administrators may
      // change a file, whatever the folder inherited before.
      {"install folder", InstallFolderSddl, "S-1-5-21-1-2-3-1105",
       "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
       "(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1105)"},
      {"LastRun key", LastRunKeySddl, "S-1-5-20",
       "O:BAD:P(A;CI;0xf003f;;;SY)(A;CI;0xf003f;;;BA)(A;CI;0x20019;;;BU)(A;CI;0x2001f;;;S-1-5-20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> r = c.sddl(c.sid);
    // ASSERT rather than EXPECT, because the next line takes the value, which exists only on
    // success.
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r.value(), c.want);
  }
  Result<std::string> install = InstallFolderSddl("S-1-5-20");
  ASSERT_TRUE(install.ok());
  EXPECT_TRUE(install->starts_with(kInstallFolderSddlBase));
}

// The SID is pasted into the descriptor as text. Unchecked, "S-1-5-20)(A;OICI;FA;;;WD" would close
// the account's entry and add a second one giving Everyone full control. NS is a valid SDDL alias
// but still refused: only the numeric string form is accepted.
TEST(FolderSddlTest, RefusesWhatIsNoSid) {
  for (const char* sid : {"", "S-1-", "S-1-5-", "S-1-5--20", "NS", "S-1-5-20)(A;OICI;FA;;;WD",
                          "s-1-5-20", "S-1-5-20 ", "S-2-5-20"}) {
    SCOPED_TRACE(sid);
    // Runs all four builders, so that one which stopped going through the shared SID check would
    // be noticed.
    for (auto* sddl : {DataFolderSddl, LogsFolderSddl, InstallFolderSddl, LastRunKeySddl}) {
      EXPECT_FALSE(sddl(sid).ok());
    }
  }
}

// Only the first two ";" split. In ";key;k;e;y" they are at 0 and 4, so the account is empty, the
// source is the three characters between, and the value is all from 5 on: "k;e;y". An empty value
// is passed on, not refused.
TEST(SplitKeyDataTest, AccountSourceValue) {
  struct Case {
    const char *data, *account;
    bool from_file;
    const char* value;
  };
  const Case cases[] = {
      {"NT AUTHORITY\\NETWORK SERVICE;key;abc", "NT AUTHORITY\\NETWORK SERVICE", false, "abc"},
      {";key;k;e;y", "", false, "k;e;y"},
      {"SITE\\svc$;key;%\"[x]", "SITE\\svc$", false, "%\"[x]"},
      {"a;key;", "a", false, ""},
      {"a;file;C:\\pkg\\a;b\\api-key.txt", "a", true, "C:\\pkg\\a;b\\api-key.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Result<KeyData> r = SplitKeyData(c.data);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->account, c.account);
    EXPECT_EQ(r->from_file, c.from_file);
    EXPECT_EQ(r->value, c.value);
  }
  // Each input carries the word "secret" where a key could be, so an error text that quoted its
  // input would be caught below. The source is compared exactly: "KEY" and "files" are both
  // refused.
  for (const char* bad : {"no-separator-secret", "a;secret", "a;KEY;secret", "a;keysecret",
                          "a;files;secret", ";;secret"}) {
    SCOPED_TRACE(bad);
    Result<KeyData> r = SplitKeyData(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.find("secret"), std::string::npos);
  }
}

// The remaining arguments keep their values but not always their spelling: "C:\m.json" comes back
// without quotes, which it does not need, while a path with a blank keeps them.
TEST(TakeKeyArgumentTest, TakesTheKeyKeepsTheRest) {
  struct Case {
    const char* name;
    const char* arguments;
    // nullopt means that no -key was there; a -key without a value is still found and taken off,
    // with an empty key.
    std::optional<TaskKey> want;
  };
  const Case cases[] = {
      {"0.1.0's task", R"(-input "C:\Exports\in file.bin" -metadata "C:\m.json" -key "k3y'x")",
       TaskKey{R"(-input "C:\Exports\in file.bin" -metadata C:\m.json)", "k3y'x"}},
      {"key first, unquoted", "-key abc -input C:\\a.bin", TaskKey{"-input C:\\a.bin", "abc"}},
      {"two dashes and =", "--key=a=b -v", TaskKey{"-v", "a=b"}},
      {"-key= form", "-input x -key=k", TaskKey{"-input x", "k"}},
      {"the last one counts, all go", "-key a -key b -v", TaskKey{"-v", "b"}},
      {"a key with blanks", R"(-key "a b" -v)", TaskKey{"-v", "a b"}},
      {"no value", "-input x -key", TaskKey{"-input x", ""}},
      {"a quote in another argument", R"(-metadata "a\"b" -key k)",
       TaskKey{R"(-metadata "a\"b")", "k"}},
      {"none", R"(-input "C:\a b.bin" -metadata m)", std::nullopt},
      {"another flag that starts alike", "-keyfile x -keys y", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TaskKey> got = TakeKeyArgument(c.arguments);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->arguments, c.want->arguments);
    EXPECT_EQ(got->key, c.want->key);
  }
}

TEST(TaskXmlTest, TakesTheKeyKeepsEverythingElse) {
  // As Task Scheduler gives a task that 0.1.0 registered, a quote in the
  // key written as an entity.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task><Principals><Principal "
      "id=\"Author\"><UserId>S-1-5-20</UserId><LogonType>ServiceAccount</LogonType></Principal>"
      "</Principals><Actions Context=\"Author\"><Exec><Command>\"C:\\Program "
      "Files\\ostrelay\\ostrelay-task.cmd\"</Command><Arguments>";
  // head stops inside an open Arguments element and tail closes it, so head + X + tail is a whole
  // task whose arguments are X. The case with two actions closes and reopens the element in
  // between.
  const std::string tail =
      "</Arguments><WorkingDirectory>C:\\x</WorkingDirectory></Exec></Actions></Task>\r\n";
  struct Case {
    const char* name;
    std::string xml;
    std::optional<TaskXmlKey> want;
  };
  const Case cases[] = {
      {"entities",
       head + "-input &quot;C:\\a &amp; b.bin&quot; -key &quot;k&lt;3&apos;y&quot;" + tail,
       TaskXmlKey{head + "-input &quot;C:\\a &amp; b.bin&quot;" + tail, "k<3'y"}},
      {"character references", head + "-key &#107;&#x33;y -v" + tail,
       TaskXmlKey{head + "-v" + tail, "k3y"}},
      {"the second action carries it",
       head + "-v" + "</Arguments></Exec><Exec><Arguments>-key k" + tail,
       TaskXmlKey{head + "-v" + "</Arguments></Exec><Exec><Arguments>" + tail, "k"}},
      {"no -key", head + "-input x" + tail, std::nullopt},
      {"no arguments", "<Task><Actions><Exec><Command>x</Command></Exec></Actions></Task>",
       std::nullopt},
      {"not closed", "<Task><Arguments>-key k", std::nullopt},
  };
  // The key comes back decoded (&#107;&#x33;y is k3y), while the arguments left in the XML must be
  // escaped again, or the &amp; in the path would break the document.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TaskXmlKey> got = TakeKeyFromTaskXml(c.xml);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->xml, c.want->xml);
    EXPECT_EQ(got->key, c.want->key);
  }
  EXPECT_EQ(ElementText(head + tail, "UserId"), "S-1-5-20");
  EXPECT_EQ(ElementText(head + tail, "LogonType"), "ServiceAccount");
  EXPECT_EQ(ElementText(head + tail, "GroupId"), std::nullopt);
  // Known entities are decoded; an unknown name or a reference without digits stays as written.
  EXPECT_EQ(ElementText("<a>x &amp;y &bogus; &#;</a>", "a"), "x &y &bogus; &#;");
}

// RunGuarded is noexcept, so an exception that got past its handlers would end the test program
// instead of failing one case. length_error counts as out of memory because a string throws it
// when asked for more than it can ever hold; the thrown int shows that types outside
// std::exception are caught too.
TEST(RunGuardedTest, EveryExceptionEndsInOneLineAndTheFailure) {
  constexpr unsigned kFailure = 1603;
  struct Case {
    const char* name;
    void (*raise)();
    const char* line;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, kOutOfMemoryLine},
      {"a size past what a string holds", [] { throw std::length_error("basic_string"); },
       kOutOfMemoryLine},
      {"another standard exception", [] { throw std::runtime_error("x"); }, kExceptionLine},
      {"anything thrown", [] { throw 7; }, kExceptionLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // The explicit return type matters: RunGuarded returns what the action returns, and a plain 0
    // would make that int.
    const unsigned status = RunGuarded(
        [&]() -> unsigned {
          c.raise();
          return 0;
        },
        [&](const char* line) { lines.emplace_back(line); }, kFailure);
    EXPECT_EQ(status, kFailure);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }

  // A log that throws loses its line, and the failure still comes back.
  EXPECT_EQ(RunGuarded([]() -> unsigned { throw std::bad_alloc(); },
                       [](const char*) { throw std::bad_alloc(); }, kFailure),
            kFailure);
  // An action that returns is passed through without a line.
  std::vector<std::string> lines;
  EXPECT_EQ(
      RunGuarded([] { return 0u; }, [&](const char* line) { lines.emplace_back(line); }, kFailure),
      0u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace ostrelay::msica
