#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msica/folder.h"
#include "msica/formatted.h"
#include "msica/sites.h"

namespace ostrelay::msica {
namespace {

TEST(SitesPathTest, RelativeToTheMsi) {
  struct Case {
    const char *file, *database, *source_dir, *want;
  };
  const Case cases[] = {
      {"sites.csv", "D:\\pkg\\ostrelay.msi", "", "D:\\pkg\\sites.csv"},
      {"sub\\sites.csv", "\\\\srv\\share\\ostrelay.msi", "", "\\\\srv\\share\\sub\\sites.csv"},
      {"sites.csv", "", "C:\\src\\", "C:\\src\\sites.csv"},
      {"sites.csv", "", "C:\\src", "C:\\src\\sites.csv"},
      {"C:\\fleet\\sites.csv", "D:\\pkg\\o.msi", "", "C:\\fleet\\sites.csv"},
      {"c:/fleet/sites.csv", "D:\\pkg\\o.msi", "", "c:/fleet/sites.csv"},
      {"\\\\srv\\share\\sites.csv", "D:\\pkg\\o.msi", "", "\\\\srv\\share\\sites.csv"},
      {"sites.csv", "o.msi", "", "sites.csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SitesPath(c.file, c.database, c.source_dir), c.want) << c.file << " " << c.database;
  }
}

TEST(FormattedTextEscapeTest, Brackets) {
  EXPECT_EQ(FormattedTextEscape("a [b] {c}"), "a [\\[]b[\\]] [\\{]c[\\}]");
  EXPECT_EQ(FormattedTextEscape("C:\\x y.csv"), "C:\\x y.csv");
}

TEST(FolderSddlTest, ProtectedAndForTheAccountOnly) {
  Result<std::string> data = DataFolderSddl("S-1-5-20");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value(), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-20)");
  Result<std::string> logs = LogsFolderSddl("S-1-5-21-1-2-3-1105");
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(logs.value(),
            "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;S-1-5-21-1-2-3-1105)");
}

TEST(FolderSddlTest, RefusesWhatIsNoSid) {
  for (const char* sid : {"", "S-1-", "S-1-5-", "S-1-5--20", "NS", "S-1-5-20)(A;OICI;FA;;;WD",
                          "s-1-5-20", "S-1-5-20 ", "S-2-5-20"}) {
    SCOPED_TRACE(sid);
    EXPECT_FALSE(DataFolderSddl(sid).ok());
    EXPECT_FALSE(LogsFolderSddl(sid).ok());
  }
}

TEST(SplitKeyDataTest, FirstSemicolonSplits) {
  struct Case {
    const char *data, *account, *key;
  };
  const Case cases[] = {
      {"NT AUTHORITY\\NETWORK SERVICE;abc", "NT AUTHORITY\\NETWORK SERVICE", "abc"},
      {";k;e;y", "", "k;e;y"},
      {"SITE\\svc$;%\"[x]", "SITE\\svc$", "%\"[x]"},
      {"a;", "a", ""},
  };
  for (const Case& c : cases) {
    Result<KeyData> r = SplitKeyData(c.data);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->account, c.account);
    EXPECT_EQ(r->key, c.key);
  }
  Result<KeyData> bad = SplitKeyData("no-separator-secret");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace ostrelay::msica
