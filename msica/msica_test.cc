#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "msica/csv.h"
#include "msica/formatted.h"
#include "msica/sites.h"

namespace ostrelay::msica {
namespace {

using Fields = std::vector<std::string>;

TEST(CsvTest, Records) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<int, Fields>> want;  // (line, fields)
  };
  const Case cases[] = {
      {"plain, LF", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"CRLF, no line end at the end", "a,b\r\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a\n",
       {{1, {"a"}}}},
      {"empty cells", ",x,\n", {{1, {"", "x", ""}}}},
      {"blank lines are no records", "\na\n\r\n\nb\n", {{2, {"a"}}, {5, {"b"}}}},
      {"quoted comma and quote", "\"a,\"\"b\"\"\",c\n", {{1, {"a,\"b\"", "c"}}}},
      {"quoted line break keeps its line", "\"x\r\ny\",z\nw\n", {{1, {"x\r\ny", "z"}}, {3, {"w"}}}},
      {"an empty quoted field is a record", "\"\"\n", {{1, {""}}}},
      {"blanks are kept", " a , b \n", {{1, {" a ", " b "}}}},
      {"non-ASCII", "Z\xC3\xBCrich\n", {{1, {"Z\xC3\xBCrich"}}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<CsvRecord>> r = ParseCsv(c.text);
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_EQ(r->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.value()[i].line, c.want[i].first);
      EXPECT_EQ(r.value()[i].fields, c.want[i].second);
    }
  }
}

TEST(CsvTest, Malformed) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\n\"b,c\nd\n", "line 2: a quote that is not closed"},
      {"a\nb\"c\n", "line 2: a quote inside a value that does not start with one"},
      {"\"a\"b\n", "line 1: text after a closing quote (a quote inside a value is written twice)"},
      {"a\rb\n", "line 1: a carriage return without a line feed"},
      {"a\n\xFF\n", "line 2: text that is not UTF-8"},
      {"a\nb\n\xC3\n", "line 3: text that is not UTF-8"},
      {std::string("a\0b\n", 4), "line 1: a NUL byte"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(want);
    Result<std::vector<CsvRecord>> r = ParseCsv(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, want);
  }
}

using Values = std::vector<std::pair<std::string, std::string>>;

TEST(PickSiteTest, PicksTheRow) {
  const std::string fleet =
      "computer,segment-id,customer-id,postcode,service-url,proxy.source,proxy.auth\r\n"
      "PC01,1,2,AB1 2CD,,system,integrated\r\n"
      "pc02,3,4,\"EF3, 4GH\",https://x.example,,\r\n"
      ",,,,,,\r\n";
  struct Case {
    const char* computer;
    int line;
    Values values;
  };
  const Case cases[] = {
      {"PC01",
       2,
       {{"SEGMENT_ID", "1"},
        {"CUSTOMER_ID", "2"},
        {"POSTCODE", "AB1 2CD"},
        {"PROXY_SOURCE", "system"},
        {"PROXY_AUTH", "integrated"}}},
      {"PC02",
       3,
       {{"SEGMENT_ID", "3"},
        {"CUSTOMER_ID", "4"},
        {"POSTCODE", "EF3, 4GH"},
        {"SERVICE_URL", "https://x.example"}}},
      {"pc01", 2, {}},  // case is ignored; values as above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computer);
    Result<SiteRow> r = PickSite(fleet, c.computer, "sites.csv");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->line, c.line);
    if (!c.values.empty()) {
      EXPECT_EQ(r->values, c.values);
    }
  }
}

TEST(PickSiteTest, ColumnsInAnyOrderWithBlanksAndCase) {
  Result<SiteRow> r =
      PickSite("\xEF\xBB\xBF Postcode ,COMPUTER\n  X9 ,pc7\nA1, PC07 \n", "PC07", "f");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->line, 3);
  EXPECT_EQ(r->values, (Values{{"POSTCODE", "A1"}}));
}

TEST(PickSiteTest, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"computer\nPC02\n", "SITES_FILE s.csv has no row for this computer (PC01)."},
      {"computer,postcode\npc01,A\nPC02,B\nPC01,C\n",
       "SITES_FILE s.csv, line 4: a second row for this computer (PC01); the first is on line 2."},
      {"computer,postcode\n\"PC01,A\n", "SITES_FILE s.csv, line 2: a quote that is not closed."},
      {"computer,postcode\nPC02,A,B\nPC01,C\n",
       "SITES_FILE s.csv, line 2: 3 cells where the header has 2."},
      {"computer,postcode\nPC01\n", "SITES_FILE s.csv, line 2: 1 cells where the header has 2."},
      {"segment-id,postcode\n1,A\n", "SITES_FILE s.csv, line 1: no column named computer."},
      {"computer,api-key\nPC01,k\n",
       "SITES_FILE s.csv, line 1: unknown column \"api-key\" (the columns are computer, "
       "segment-id, customer-id, postcode, service-url, proxy.source and proxy.auth)."},
      {"computer,postcode,\nPC01,A,\n",
       "SITES_FILE s.csv, line 1: unknown column \"\" (the columns are computer, segment-id, "
       "customer-id, postcode, service-url, proxy.source and proxy.auth)."},
      {"computer,Computer\nPC01,PC01\n",
       "SITES_FILE s.csv, line 1: the column Computer appears twice."},
      {"computer,postcode\n,A\n", "SITES_FILE s.csv, line 2: no computer name."},
      {"", "SITES_FILE s.csv is empty: it needs a header row naming the columns."},
      {"\n\n", "SITES_FILE s.csv is empty: it needs a header row naming the columns."},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Result<SiteRow> r = PickSite(text, "PC01", "s.csv");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, want);
  }
}

TEST(PickSiteTest, OtherComputersDuplicatesDoNotMatter) {
  Result<SiteRow> r = PickSite("computer\nPC02\npc02\nPC01\n", "PC01", "s.csv");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->line, 4);
}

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

}  // namespace
}  // namespace ostrelay::msica
