/*
 * Checks two string helpers, the one that places the sites file and the one that escapes formatted
 * text, by comparing their results with literals; no installer session is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msica/csv.h"
#include "msica/folder.h"
#include "msica/formatted.h"
#include "msica/sites.h"

namespace ostrelay::msica {
namespace {

TEST(SitesPathTest, RelativeToTheMsi) {
  struct Case {
    const char *file, *database, *source_dir, *want;
  };
  // A relative file joins the database's folder, or source_dir when database is empty; drive and
  // UNC paths come back unchanged, forward slashes included.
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
  // Without the C++ escapes, [b] becomes [\[]b[\]]; a backslash already in the text is not
  // escaped.
  EXPECT_EQ(FormattedTextEscape("a [b] {c}"), "a [\\[]b[\\]] [\\{]c[\\}]");
  EXPECT_EQ(FormattedTextEscape("C:\\x y.csv"), "C:\\x y.csv");
}

}  // namespace
}  // namespace ostrelay::msica
