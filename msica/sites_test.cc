// The sites file's reader: the delimited-text grammar (csv.h), and what an
// install takes from a file or the sentence that stops it (sites.h).
#include "msica/sites.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msica/csv.h"

namespace ostrelay::msica {
namespace {

using Fields = std::vector<std::string>;

// Writes a byte-order mark, then each input byte as one UTF-16 unit whose high byte is zero. Bytes
// above 0x7F thus stand for U+0080 to U+00FF: \xA3 becomes the pound sign, which the reader should
// return as the UTF-8 pair C2 A3.
std::string Utf16(std::string_view ascii, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    // The braces build a string of two characters from the list, so the zero byte is kept; a C
    // string would end at it.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

TEST(CsvTest, Records) {
  // "a", a line with a lone high surrogate, "c"; UTF-16LE.
  static const char kSurrogateBytes[] =
      "\xFF\xFE"
      "a\0\n\0\x00\xD8,\0b\0\n\0c\0";
  // The length is passed because the text is full of zero bytes. Subtracting 1 drops the
  // terminator the compiler adds, not the last \0 written out, which is the high byte of "c".
  const std::string kLoneSurrogate(kSurrogateBytes, sizeof kSurrogateBytes - 1);
  // What a record should give: line is the line it starts on, counted from 1 with blank lines and
  // line breaks inside quotes included.
  struct Record {
    int line;
    Fields fields;
    std::string fault;
  };
  struct Case {
    const char* name;
    std::string text;
    char separator;
    std::vector<Record> want;
  };
  const Case cases[] = {
      {"plain, LF", "a,b\nc,d\n", ',', {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}}},
      {"CRLF, no line end at the end",
       "a,b\r\nc,d",
       ',',
       {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}}},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a\n",
       ',',
       {{1, {"a"}, ""}}},
      {"empty cells", ",x,\n", ',', {{1, {"", "x", ""}, ""}}},
      {"blank lines are no records", "\na\n\r\n\nb\n", ',', {{2, {"a"}, ""}, {5, {"b"}, ""}}},
      {"quoted comma and quote", "\"a,\"\"b\"\"\",c\n", ',', {{1, {"a,\"b\"", "c"}, ""}}},
      {"quoted line break keeps its line",
       "\"x\r\ny\",z\nw\n",
       ',',
       {{1, {"x\r\ny", "z"}, ""}, {3, {"w"}, ""}}},
      {"an empty quoted field is a record", "\"\"\n", ',', {{1, {""}, ""}}},
      {"blanks around unquoted cells dropped, quoted kept",
       " a ,\tb\t, \" c \" ,\"\t\"\n",
       ',',
       {{1, {"a", "b", " c ", "\t"}, ""}}},
      {"non-ASCII", "Z\xC3\xBCrich\n", ',', {{1, {"Z\xC3\xBCrich"}, ""}}},
      {"nothing", "", ',', {}},
      {"semicolons from the header",
       "a;b\n1,5;2\n",
       ';',
       {{1, {"a", "b"}, ""}, {2, {"1,5", "2"}, ""}}},
      {"tabs from the header, blanks still trimmed",
       "a\t b\n 1 \t2\n",
       '\t',
       {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}}},
      {"a quoted separator in the header is no separator",
       "\"a;b\",c;d\n",
       ',',
       {{1, {"a;b", "c;d"}, ""}}},
      {"UTF-16LE",
       Utf16("a;b\r\n\xA3,c\r\n", true),
       ';',
       {{1, {"a", "b"}, ""}, {2, {"\xC2\xA3,c"}, ""}}},
      {"UTF-16BE", Utf16("a,b\n", false), ',', {{1, {"a", "b"}, ""}}},
      {"UTF-16 unpaired surrogate",
       kLoneSurrogate,
       ',',
       {{1, {"a"}, ""}, {2, {}, "text that is not UTF-16LE"}, {3, {"c"}, ""}}},
      {"one bad record, the rest read",
       "a,b\nx\xA3,y\nc\"d,e\n\"f\"g,h\nq\rr,s\nt,u\n",
       ',',
       {{1, {"a", "b"}, ""},
        {2, {"x\xA3", "y"}, "text that is not UTF-8"},
        {3, {}, "a quote inside a value that does not start with one"},
        {4, {}, "text after a closing quote (a quote inside a value is written twice)"},
        {5, {}, "a carriage return without a line feed"},
        {6, {"t", "u"}, ""}}},
      {"a NUL byte",
       std::string("a\nb\0c\nd\n", 8),
       ',',
       {{1, {"a"}, ""}, {2, {std::string("b\0c", 3)}, "a NUL byte"}, {3, {"d"}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Csv> r = ParseCsv(c.text);
    // An assertion that fails here ends the whole test, not just this case, so the later cases are
    // not run; SCOPED_TRACE names the case.
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->separator, c.separator);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(r->records.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r->records[i].line, c.want[i].line);
      EXPECT_EQ(r->records[i].fault, c.want[i].fault);
      // The fields are left unchecked when a fault is expected and none are listed, as for a stray
      // quote. Where a faulty record lists fields, as the one with "x\xA3" does, they must match.
      if (c.want[i].fault.empty() || !c.want[i].fields.empty()) {
        EXPECT_EQ(r->records[i].fields, c.want[i].fields);
      }
    }
  }
}

TEST(CsvTest, UnreadableRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\n\"b,c\nd\n", "line 2: a quote that is not closed"},
      {"a\n\"b\nc\"d\ne\n",
       "line 3: text after a closing quote (a quote inside a value is written twice), after a "
       "quoted value that began on line 2 (are its quotes paired?)"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(want);
    Result<Csv> r = ParseCsv(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, want);
  }
}

// What FormatCsvRecord writes must survive ParseCsv unchanged. The cells are those that would be
// lost without quotes: a single empty cell would be a blank line and so no record, blanks at the
// ends would be trimmed, and a leading EF BB BF would be taken for a byte-order mark.
TEST(CsvTest, FormattedRecordReadsBack) {
  const Fields cases[] = {
      {"a", "b"},
      {""},
      {"", ""},
      {" x", "y\t"},
      {"a,b", "c;d", "e\tf"},
      {"q\"uote", "line\r\nbreak"},
      {"\xEF\xBB\xBF"
       "bom",
       "x"},
  };
  for (const Fields& fields : cases) {
    // The line is also the header from which ParseCsv finds the separator, so "c;d" must not
    // mislead it when the separator is a comma or a tab.
    for (char sep : {',', ';', '\t'}) {
      const std::string line = FormatCsvRecord(fields, sep);
      SCOPED_TRACE(line);
      Result<Csv> r = ParseCsv(line + "\r\n");
      ASSERT_TRUE(r.ok()) << r.error().text;
      // One record shows that the line break inside a cell did not split it and that the lone
      // empty cell did not vanish.
      ASSERT_EQ(r->records.size(), 1U);
      EXPECT_EQ(r->records[0].fields, fields);
    }
  }
}

using Values = std::vector<std::pair<std::string, std::string>>;

// One table for the sites file: what an install on a computer known by
// `names` takes from `text`, or the sentence that stops it.
TEST(SitesFileTest, Cases) {
  // Five columns, so a row built on this header needs four separators, even when service-url is
  // empty.
  const std::string header = "computer,segment-id,customer-id,postcode,service-url\r\n";
  // The expected values in the order of kColumns. The empty service-url cell gives no pair, hence
  // three and not four.
  const Values pc01 = {{"SEGMENT_ID", "1"}, {"CUSTOMER_ID", "2"}, {"POSTCODE", "AB1 2CD"}};
  const std::vector<std::string> netbios = {"PC01"};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    int line;  // 0: refused with `error`
    Values values;
    int skipped;
    std::string ignored;  // the install log's line, or empty
    std::string error;
  };
  // In the case with three skipped rows, "X,1" has 2 cells for 5 columns, the next row has no
  // computer name and the third is not UTF-8; the row of empty cells at the end is not counted.
  // SHOP-LEEDS-CENT is 15 characters, the most a NetBIOS name holds, so the longer host name is
  // found by its DNS forms alone. An unclosed quote refuses the file although PC01's row before it
  // is fine, as the rest cannot be split into rows.
  const Case cases[] = {
      {"the row, other letter case", header + "OTHER,9,9,9,\r\npc01,1,2,AB1 2CD,\r\n", netbios, 3,
       pc01, 0, "", ""},
      {"every column, in another order; other computers' second rows do not matter",
       "proxy.auth,proxy.source,service-url,postcode,customer-id,segment-id,computer\r\n"
       "basic,system,https://x.example,AB1 2CD,2,1,pc01\r\n,,,,,,PC02\r\n,,,,,,pc02\r\n",
       netbios, 2,
       Values{pc01[0],
              pc01[1],
              pc01[2],
              {"SERVICE_URL", "https://x.example"},
              {"PROXY_SOURCE", "system"},
              {"PROXY_AUTH", "basic"}},
       0, "", ""},
      {"another row with a cell too many is skipped",
       header + "LEEDS,3,4,Leeds, LS1 4AB,\r\nPC01,1,2,AB1 2CD,\r\n", netbios, 3, pc01, 1, "", ""},
      {"too few cells, a blank computer, Windows-1252 elsewhere are skipped",
       header + "X,1\r\n,5,6,7,\r\nY,1,2,\xA3 3,\r\nPC01,1,2,AB1 2CD,\r\n,,,,\r\n", netbios, 5,
       pc01, 3, "", ""},
      {"another row's stray quote is skipped", header + "Z,1,2,5'6\",\r\nPC01,1,2,AB1 2CD,\r\n",
       netbios, 3, pc01, 1, "", ""},
      {"unknown and empty columns ignored, named once",
       "computer,asset-tag,segment-id,customer-id,postcode,\r\nPC01,A-7,1,2,AB1 2CD,\r\n", netbios,
       2, pc01, 0,
       "SITES_FILE s.csv: ignored the columns that ostrelay does not use: \"asset-tag\" and an "
       "empty header cell",
       ""},
      {"semicolons, blanks around cells dropped, quoted blanks kept",
       "Computer ; postcode ; segment-id;customer-id\r\n PC01 ; \" AB1 2CD \" ;1 ; 2\r\n",
       netbios,
       2,
       {{"SEGMENT_ID", "1"}, {"CUSTOMER_ID", "2"}, {"POSTCODE", " AB1 2CD "}},
       0,
       "",
       ""},
      {"tabs, UTF-16 with a byte-order mark",
       Utf16("computer\tpostcode\r\nPC01\tAB1\r\n", true),
       netbios,
       2,
       {{"POSTCODE", "AB1"}},
       0,
       "",
       ""},
      {"a service address with blanks around it", header + "PC01,1,2,AB1 2CD, http://h:9/ \r\n",
       netbios, 2, Values{pc01[0], pc01[1], pc01[2], {"SERVICE_URL", "http://h:9/"}}, 0, "", ""},
      {"the full DNS name",
       "computer,postcode\r\nshop-leeds-central-01.corp.example,A\r\n",
       ComputerNames("SHOP-LEEDS-CENT", "shop-leeds-central-01.corp.example"),
       2,
       {{"POSTCODE", "A"}},
       0,
       "",
       ""},
      {"the DNS name's first label",
       "computer,postcode\r\nSHOP-leeds-central-01,A\r\n",
       ComputerNames("SHOP-LEEDS-CENT", "shop-leeds-central-01.corp.example"),
       2,
       {{"POSTCODE", "A"}},
       0,
       "",
       ""},
      {"no row",
       header + "PC02,1,2,3,\r\n",
       ComputerNames("SHOP-LEEDS-CENT", "shop-leeds-central-01.corp.example"),
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv has no row for this computer (SHOP-LEEDS-CENT or "
       "shop-leeds-central-01.corp.example or shop-leeds-central-01)."},
      {"a second row for this computer, by another of its names",
       "computer,postcode\r\npc01,A\r\nPC02,B\r\npc01.corp,C\r\n",
       ComputerNames("PC01", "pc01.corp"),
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 4: a second row for this computer (PC01 or pc01.corp); the first is "
       "on line 2."},
      {"a second, unreadable row for this computer",
       "computer,postcode\r\npc01,A\r\nPC01,B,C\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 3: a second row for this computer (PC01); the first is on line 2."},
      {"this computer's row with a cell too many",
       "computer,postcode\r\nPC01,Leeds, LS1 4AB\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 2: 3 cells where the header has 2."},
      {"this computer's row with text that is not UTF-8",
       "computer,postcode\r\nPC01,\xA3\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 2: text that is not UTF-8."},
      {"an unclosed quote anywhere",
       "computer,postcode\r\nPC01,A\r\n\"PC02,B\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 3: a quote that is not closed."},
      {"a service address ostrelay's parser refuses",
       header + "PC01,1,2,AB1 2CD,\"http://u:secret@h:x/\"\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 2: service-url \"http://u:***@h:x/\" is not an address ostrelay "
       "can read (invalid port \":x\" after host)."},
      {"a quoted service address keeps its blanks, and is refused",
       header + "PC01,1,2,AB1 2CD,\" http://h:9/\"\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 2: service-url \" http://h:9/\" is not an address ostrelay can read "
       "(first path segment in URL cannot contain colon)."},
      {"no computer column",
       "segment-id,postcode\r\n1,A\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 1: no column named computer."},
      {"a column twice",
       "computer,Computer\r\nPC01,PC01\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 1: the column Computer appears twice."},
      {"a header that is not UTF-8",
       "computer,p\xA3\r\nPC01,1\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 1: text that is not UTF-8."},
      {"UTF-16 without a byte-order mark",
       Utf16("computer\r\nPC01\r\n", true).substr(2),
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv, line 1: a NUL byte."},
      {"empty",
       "\r\n\r\n",
       netbios,
       0,
       {},
       0,
       "",
       "SITES_FILE s.csv is empty: it needs a header row naming the columns."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SitesFile> file = ReadSitesFile(c.text, "s.csv");
    // The same two steps an install needs: an error from reading the file stands as the result,
    // and otherwise PickSite decides. Both kinds of error are thus compared in one place below.
    Result<SitePick> pick = file.ok() ? PickSite(file.value(), c.names) : file.error();
    if (c.line == 0) {
      ASSERT_FALSE(pick.ok());
      EXPECT_EQ(pick.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(pick.ok()) << pick.error().text;
    EXPECT_EQ(pick->row.line, c.line);
    EXPECT_EQ(pick->row.values, c.values);
    EXPECT_EQ(pick->skipped, c.skipped);
    // Checked for accepted files alone; a refused case ends at the continue above.
    EXPECT_EQ(IgnoredColumnsLine(file.value()), c.ignored);
  }
}

// What ostrelay-sites lists for each row: the rows an install would skip,
// and the values the MSI's own checks would refuse.
TEST(SitesFileTest, RowProblems) {
  const std::string text =
      "computer,segment-id,customer-id,postcode,service-url,proxy.source,proxy.auth\r\n"
      "A,1,2,3,https://x.example,system,integrated\r\n"
      "B,1,,3,,System,ntlm\r\n"
      "C,${x},2,3,http://h:x,,\r\n"
      "a,1,2,3,,,\r\n"
      "D,1,2\r\n";
  Result<SitesFile> file = ReadSitesFile(text, "s.csv");
  ASSERT_TRUE(file.ok()) << file.error().text;
  struct Want {
    int line;
    std::string unreadable;
    Fields problems;
  };
  // The order of the phrases is checked too. For B the identity problem comes first although it is
  // found last, because ValueProblems inserts it at the front; the others follow the order of the
  // columns. D lists no problems, since the values of an unreadable row are not judged.
  const std::vector<Want> want = {
      {2, "", {}},
      {3,
       "",
       {"segment-id, customer-id and postcode go together: give all three, or none",
        "proxy.source must be environment or system", "proxy.auth must be basic or integrated"}},
      {4,
       "",
       {"segment-id holds a dollar sign followed by an opening brace, which ostrelay would read as "
        "a reference",
        "service-url \"http://h:x\" is not an address ostrelay can read (invalid port \":x\" after "
        "host)"}},
      {5, "", {"a second row for a; the first is on line 2"}},
      {6, "3 cells where the header has 7", {}},
  };
  // Five rows: the unreadable one is kept in the list, not dropped. Both lists are indexed
  // together below, so a different count has to stop the test here.
  ASSERT_EQ(file->rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].line);
    EXPECT_EQ(file->rows[i].line, want[i].line);
    EXPECT_EQ(file->rows[i].unreadable, want[i].unreadable);
    EXPECT_EQ(file->rows[i].problems, want[i].problems);
  }
}

}  // namespace
}  // namespace ostrelay::msica
