#include "settings/settings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ostrelay::settings {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The parts joined. (GCC 12 at -O3 warns falsely on "literal" + std::string.)
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

EnvLookup EnvOf(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// The load error text, or "" when the text loads.
std::string ErrorOf(std::string_view text, const Vars& env = {}) {
  Result<SettingsMap> map = ParseSettings(text, EnvOf(env));
  return map.ok() ? std::string() : map.error().text;
}

// Each case: a file, a key looked up, and its value (nullopt: not found).
struct LookupCase {
  std::string_view text;
  std::string_view key;
  std::optional<std::string_view> want;
  Vars env = {};
};

void ExpectLookups(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << testing::PrintToString(std::string(c.text))
                                    << " key " << testing::PrintToString(std::string(c.key)));
    Result<SettingsMap> map = ParseSettings(c.text, EnvOf(c.env));
    ASSERT_TRUE(map.ok()) << map.error().text;
    const LookupResult got = map->Lookup(c.key);
    EXPECT_EQ(got.found, c.want.has_value());
    EXPECT_EQ(got.value, c.want.value_or(""));
  }
}

void ExpectErrors(const std::vector<std::pair<std::string_view, std::string_view>>& cases,
                  const Vars& env = {}) {
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ErrorOf(text, env), want) << testing::PrintToString(std::string(text));
  }
}

TEST(Grammar, SeparatorsAndWhitespace) {
  ExpectLookups({
      {"k=v", "k", "v"},
      {"k:v", "k", "v"},
      {"k = v", "k", "v"},
      {"k\t:\fv", "k", "v"},
      {"k v", "k", "v"},
      {"k \t\f v", "k", "v"},
      {"k==v", "k", "=v"},
      {"k=:v", "k", ":v"},
      {"k : = v", "k", "= v"},
      {"k=v  \n", "k", "v  "},
      {"k=v\t", "k", "v\t"},
      {" \t\fk=v", "k", "v"},
      {"k=a b  c", "k", "a b  c"},
      {"k=v # note", "k", "v # note"},
      {"k=!v", "k", "!v"},
      {"a#b!=c", "a#b!", "c"},
      {"k", "k", ""},
      {"k\n", "k", ""},
      {"k =  \n", "k", ""},
      {"k:", "k", ""},
      {"x=1\nk", "k", ""},
      {"k=1\nk=2", "k", "2"},
      {"k=1\nk\n", "k", ""},
      {"postcode=1", "Postcode", std::nullopt},
      {"k=v", "", std::nullopt},
      {"", "k", std::nullopt},
      {"\n\r\n \t\n", "k", std::nullopt},
  });
}

TEST(Grammar, CommentsAndLineEnds) {
  ExpectLookups({
      {"#k=v", "k", std::nullopt},
      {"  !k=v", "k", std::nullopt},
      {"#k=v\nk=w", "k", "w"},
      {"# a comment \\\nk=v", "k", "v"},  // a comment never goes on
      {"# \\u00zz and a lone \\", "k", std::nullopt},
      {"a=1\rk=2", "k", "2"},
      {"a=1\r\nk=2\r\n", "k", "2"},
      {"a=1\r\nk=2\r\n", "a", "1"},
      {"a=1\n\n\n  k=2", "k", "2"},
  });
}

TEST(Grammar, Continuations) {
  ExpectLookups({
      {"k=a\\\n   b", "k", "ab"},
      {"k=a \\\n\t\fb", "k", "a b"},
      {"k=a\\\rb", "k", "ab"},
      {"k=a\\\n\\\n  b\\\n c", "k", "abc"},
      {"k=a\\\n", "k", "a"},
      {"k=a\\\n  \nb=c", "k", "a"},
      {"k=a\\\n  #b", "k", "a#b"},
      {"k=\\\n  v", "k", "v"},
      {"k \\\n = v", "k", "= v"},
      // CR LF: only the CR is dropped, the LF ends the value and the next
      // line is an entry of its own.
      {"k=a\\\r\n  b c", "k", "a"},
      {"k=a\\\r\n  b c", "b", "c"},
      // In a key a backslash keeps the line end and the key goes on.
      {"a\\\nb=c", "a\nb", "c"},
      {"a\\\nb=c", "a", std::nullopt},
      {"a\\\rb c", "a\rb", "c"},
  });
}

TEST(Grammar, Escapes) {
  ExpectLookups({
      {"k=\\f\\n\\r\\t", "k", "\f\n\r\t"},
      {"k=\\ \\:\\=", "k", " :="},
      {"k=\\q\\\\\\$\\#", "k", "q\\$#"},
      {"a\\:b=c", "a:b", "c"},
      {"a\\=b c", "a=b", "c"},
      {"a\\ b=c", "a b", "c"},
      {"a\\\tb=c", "a\tb", "c"},
      {"\\#k=v", "#k", "v"},
      {"\\u0041\\t=1", "A\t", "1"},
      {"k=\\u0041", "k", "A"},
      {"k=\\u00e9\\u00C9", "k", "\u00e9\u00c9"},
      {"k=\\u20AC1", "k", "\u20ac1"},
      {"k=\\uFFFF", "k", "\xef\xbf\xbf"},
      {"k=a\\u0000b", "k", std::string_view("a\0b", 3)},
      // Surrogates are not combined; each becomes U+FFFD.
      {"k=\\uD83D\\uDE00", "k", "\uFFFD\uFFFD"},
      {"k=\\udfff", "k", "\uFFFD"},
      {"k=\\\u00e9", "k", "\u00e9"},
  });
}

TEST(Grammar, Utf8) {
  ExpectLookups({
      {"k=Z\u00fcrich \U0001F600", "k", "Z\u00fcrich \U0001F600"},
      {"k=a\xff\x62", "k", "a\uFFFDb"},
      {"k=\xe2\x82", "k", "\uFFFD\uFFFD"},  // cut short: one per byte
      {"k=\xe2\x82\x41", "k", "\uFFFD\uFFFDA"},
      {"k=\xed\xa0\x80", "k", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"k=\xc0\xaf", "k", "\uFFFD\uFFFD"},            // overlong
      {"k=\xf4\x90\x80\x80", "k", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"k=\\\xff", "k", "\uFFFD"},
      {"\xff=1", "\uFFFD", "1"},
      {"\xff=1", "\xff", std::nullopt},
      // A byte-order mark is an ordinary character of the first key.
      {"\xef\xbb\xbfsegment-id=1", "segment-id", std::nullopt},
      {"\xef\xbb\xbfsegment-id=1", "\ufeffsegment-id", "1"},
  });
}

TEST(ParseErrors, TextsAndLineNumbers) {
  ExpectErrors({
      {"=v", R"(properties: Line 1: "v")"},
      {"a=1\nb=2\n=v\n", R"(properties: Line 3: "v")"},
      {"  :", R"(properties: Line 1: "")"},
      {"a=1\n\n  = x y \n", R"(properties: Line 3: "x y ")"},
      {"==v", R"(properties: Line 1: "=v")"},
      {"=\\\n  v", R"(properties: Line 1: "v")"},
      {"=abcdefghij", R"(properties: Line 1: "abcdefghij")"},
      {"=abcdefghijkl", R"(properties: Line 1: "abcdefghij"...)"},
      // Cut after 10 characters, not 10 bytes; shorter texts stay whole.
      {"=\u00e9\u00e9\u00e9\u00e9\u00e9", "properties: Line 1: \"\u00e9\u00e9\u00e9\u00e9\u00e9\""},
      {"=\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "properties: Line 1: \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"..."},
      {"=\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "properties: Line 1: \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"..."},
      {"=a\"b\\\\c", R"(properties: Line 1: "a\"b\\c")"},
      {"=\\t\\n\\r\\f", R"(properties: Line 1: "\t\n\r\f")"},
      {"=\xff", "properties: Line 1: \"\uFFFD\""},

      {"k=\\", "properties: Line 1: premature EOF"},
      {"a=1\nk\\", "properties: Line 2: premature EOF"},
      {"=\\", "properties: Line 1: premature EOF"},
      {"k=\\u12x4", "properties: Line 1: invalid unicode literal"},
      {"k=\\u12", "properties: Line 1: invalid unicode literal"},
      {"k=\\u", "properties: Line 1: invalid unicode literal"},
      {"k=\\u00\u00e9", "properties: Line 1: invalid unicode literal"},
      {"\\uzzzz=1", "properties: Line 1: invalid unicode literal"},
      {"=\\u00zz", "properties: Line 1: invalid unicode literal"},

      // The line is that of the start of the key or value holding the fault.
      {"a=1\nk=x\\\ny\\\n\\u00zz", "properties: Line 2: invalid unicode literal"},
      {"k=\\\n\n", ""},
      {"k=\\\n  \\u00zz", "properties: Line 1: invalid unicode literal"},
      {"a\\\nb\\\n\\u00zz=1", "properties: Line 1: invalid unicode literal"},
      {"a\\\nb=\\u00zz", "properties: Line 2: invalid unicode literal"},
      {"a=\\\n\nb\\", "properties: Line 3: premature EOF"},
      {"k\n\n  \\uzz", "properties: Line 3: invalid unicode literal"},
      {"k =\n", ""},
      // Only line feeds count.
      {"a=1\rb=2\r=v", R"(properties: Line 1: "v")"},
      {"a=1\r\n\r\n=v", R"(properties: Line 3: "v")"},
      {"a=1\rb=2\r\\uzz", "properties: Line 1: invalid unicode literal"},
  });
}

TEST(Expansion, References) {
  ExpectLookups({
      {"a=${b}\nb=x", "a", "x"},
      {"b=x\na=<${b}${b}>", "a", "<xx>"},
      {"a=${b}\nb=${c}!\nc=z", "a", "z!"},
      {"a=${E}", "a", "from env", {{"E", "from env"}}},
      {"a=${E}\nE=key", "a", "key", {{"E", "from env"}}},
      {"a=<${UNSET}>", "a", "<>"},
      {"a=${}", "a", ""},
      {"a=${E}\nk=1", "a", "1", {{"E", "${k}"}}},  // an environment value is expanded too
      {"a=\\${b}\nb=x", "a", "x"},                 // the backslash goes when the line is read
      {"a=$\\{b}\nb=x", "a", "x"},
      {"a=$ {b}", "a", "$ {b}"},
      {"a=$", "a", "$"},
      {"a={b}}", "a", "{b}}"},
      {"a=${b${c}}\nc=x", "a", "}"},  // NAME ends at the first "}": "b${c"
      {"a=${b${c}}\nb${c=n\n", "a", "n}"},
      // Substituted text joins its surroundings before the next search.
      {"a=$${b}\nb={c}\nc=z", "a", "z"},
      {"a=${b}{c}\nb=$\nc=z", "a", "z"},
      {"a=${b}${c}}\nb=$\nc={d\nd=z", "a", "z"},
      {"a=$${e}c}\ne={\nc=z", "a", "z"},
      {"a=$$${e}c}\ne={\nc=z", "a", "$z"},
  });
}

// Each case: a file, a key, and the variable its value was built on while
// empty or unset ("" when none): directly, through other keys, through a
// reference that a substituted value completes, the first one met.
TEST(Expansion, TellsTheFirstEmptyVariableUsed) {
  const struct {
    std::string_view text;
    std::string_view key;
    std::string_view want;
  } cases[] = {
      {"k=${UNSET}/api-key", "k", "UNSET"},
      {"k=${EMPTY}", "k", "EMPTY"},
      {"k=${SET}/${UNSET}/${EMPTY}", "k", "UNSET"},
      {"k=${EMPTY}${UNSET}", "k", "EMPTY"},
      {"k=${SET}/api-key", "k", ""},
      {"k=${other}/x\nother=${UNSET}", "k", "UNSET"},
      {"k=${other}\nother=${UNSET}\nthird=${other}", "third", "UNSET"},
      {"k=${other}/x\nother=", "k", ""},  // an empty key is no variable
      {"k=$${UNSET}{SET}", "k", "UNSET"},
      {"k=${DOLLAR}{UNSET}", "k", "UNSET"},  // the variable's "$" opens a reference
      {"k=${SET}\nother=${UNSET}", "k", ""},
      {"k=plain", "k", ""},
      {"k=${SET}", "absent", ""},
  };
  const Vars env = {{"SET", "/srv"}, {"EMPTY", ""}, {"DOLLAR", "$"}};
  for (const auto& c : cases) {
    Result<SettingsMap> map = ParseSettings(c.text, EnvOf(env));
    ASSERT_TRUE(map.ok()) << c.text << ": " << map.error().text;
    EXPECT_EQ(map->Lookup(c.key).empty_variable, c.want) << c.text;
  }
}

TEST(Expansion, ValuesAreVerifiedAtLoad) {
  const Vars env = {{"E", "${"}, {"F", "${a}"}};
  ExpectErrors(
      {
          {"a=${b", "malformed expression"},
          {"a=1\nunused=x${y\n", "malformed expression"},
          {"a=${b}\nb=${", "malformed expression"},
          {"a=${E}", "malformed expression"},
          {"a=$${b}\nb={c", "malformed expression"},
          {"a=${a}", "circular reference in:\na=${a}\n"},
          {"a=${b}\nb=${c}\nc=x${a}y", "circular reference in:\na=${b}\nb=${c}\nc=x${a}y\n"},
          // Chain names that are no key show an empty value.
          {"a=${F}", "circular reference in:\na=${F}\nF=\n"},
          {"a=x\\ny${a}", "circular reference in:\na=x\ny${a}\n"},
          // The first failure wins, in the order the text is read.
          {"a=${a}${b", "circular reference in:\na=${a}${b\n"},
          {"a=${b\n", "malformed expression"},
      },
      env);
  // The chain starts at the key being verified, before the cycle itself.
  EXPECT_EQ(ErrorOf("a=${b}\nb=${c}\nc=${b}"), "circular reference in:\na=${b}\nb=${c}\nc=${b}\n");
}

// A chain of n keys k0 .. k(n-1), each naming the next; the last holds "end".
// Written deepest first when reversed.
std::string Chain(int n, bool reversed) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    const std::string next = std::to_string(i + 1);
    lines.push_back(
        Cat({"k", std::to_string(i), "=", i + 1 < n ? Cat({"${k", next, "}"}) : "end", "\n"}));
  }
  if (reversed) std::reverse(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(Expansion, ChainLimit) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "deepest first" : "shallowest first");
    Result<SettingsMap> map = ParseSettings(Chain(64, reversed), EnvOf({}));
    ASSERT_TRUE(map.ok()) << map.error().text;
    EXPECT_EQ(map->Lookup("k0").value, "end");
    EXPECT_EQ(map->Lookup("k63").value, "end");
    EXPECT_EQ(ErrorOf(Chain(65, reversed)), "expansion too deep");
  }
  // Entries verified first and reached again at a greater depth: each is
  // fine alone and too deep below a chain one name too long. x holds its
  // deeper reference first.
  const auto below = [](int names, const std::string& target) {
    std::string text;
    for (int i = 0; i < names; ++i) {
      text += 'c';
      text += std::to_string(i) + "=${";
      text += i + 1 < names ? 'c' + std::to_string(i + 1) : target;
      text += "}\n";
    }
    return text;
  };
  const std::string entries = "x=${d0}${s}\nd0=${d1}\nd1=v\ns=w\n";
  EXPECT_EQ(ErrorOf(entries + below(62, "x")), "expansion too deep");
  EXPECT_EQ(ErrorOf(entries + below(61, "x")), "");
  EXPECT_EQ(ErrorOf(entries + below(62, "d0")), "");
  EXPECT_EQ(ErrorOf(entries + below(63, "d0")), "expansion too deep");
  // Environment variables count as chain names as keys do.
  EXPECT_EQ(ErrorOf(Chain(64, false) + "k63=${E}", {{"E", "e"}}), "expansion too deep");
}

TEST(Expansion, MultiplyingReferencesFailInsteadOfExhaustingMemory) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    const std::string next = std::to_string(i + 1);
    text.append("a").append(std::to_string(i)).append("=${a").append(next).append("}${a");
    text.append(next).append("}\n");
  }
  text += "a60=0123456789\n";
  EXPECT_EQ(ErrorOf(text), "expansion too large");
  // Empty values cost the budget nothing: 2^60 references that come to
  // nothing resolve, each name being expanded once.
  std::string empty;
  for (int i = 0; i < 60; ++i) {
    const std::string next = std::to_string(i + 1);
    empty += Cat({"e", std::to_string(i), "=${e", next, "}${e", next, "}\n"});
  }
  for (const std::string leaf : {"e60=\n", "e60=${}\n"}) {
    Result<SettingsMap> nothing = ParseSettings(empty + leaf, EnvOf({}));
    ASSERT_TRUE(nothing.ok()) << nothing.error().text;
    EXPECT_TRUE(nothing->Lookup("e0").found);
    EXPECT_EQ(nothing->Lookup("e0").value, "");
  }
  // Below the budget the same shape resolves.
  Result<SettingsMap> map = ParseSettings("a=${b}${b}\nb=${c}${c}\nc=xy", EnvOf({}));
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->Lookup("a").value, "xyxyxyxy");
}

// The expansion rule applied literally: replace the first reference by its
// expanded value and search again from the start. Slow, but plainly right;
// the real expander must agree with it.
class PlainExpander {
 public:
  PlainExpander(const std::map<std::string, std::string>& entries, const Vars& env)
      : entries_(entries), env_(env) {}

  // nullopt when the work grows past a small bound (the case is skipped).
  std::optional<Result<std::string>> Expand(std::string text) {
    if (chain_.size() > 64) return Result<std::string>(Error{"expansion too deep"});
    for (;;) {
      const std::size_t open = text.find("${");
      if (open == std::string::npos) return Result<std::string>(text);
      const std::size_t close = text.find('}', open + 2);
      if (close == std::string::npos) return Result<std::string>(Error{"malformed expression"});
      const std::string name = text.substr(open + 2, close - open - 2);
      if (std::find(chain_.begin(), chain_.end(), name) != chain_.end()) {
        std::string circular = "circular reference in:\n";
        for (const std::string& n : chain_) {
          const auto e = entries_.find(n);
          circular += n + "=" + (e == entries_.end() ? "" : e->second) + "\n";
        }
        return Result<std::string>(Error{circular});
      }
      const auto entry = entries_.find(name);
      const auto var = env_.find(name);
      const std::string replacement = entry != entries_.end() ? entry->second
                                      : var != env_.end()     ? var->second
                                                              : "";
      chain_.push_back(name);
      std::optional<Result<std::string>> expanded = Expand(replacement);
      chain_.pop_back();
      if (!expanded || !expanded->ok()) return expanded;
      work_ += expanded->value().size() + text.size();
      if (work_ > (1u << 20)) return std::nullopt;
      text = text.substr(0, open) + expanded->value() + text.substr(close + 1);
    }
  }

  std::optional<Result<std::string>> Lookup(const std::string& key) {
    chain_ = {key};
    std::optional<Result<std::string>> got = Expand(entries_.at(key));
    chain_.clear();
    return got;
  }

 private:
  const std::map<std::string, std::string>& entries_;
  const Vars& env_;
  std::vector<std::string> chain_;
  std::size_t work_ = 0;
};

TEST(Expansion, AgreesWithThePlainRule) {
  std::mt19937 rng(20240611);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int compared = 0;
  for (int round = 0; round < 1500; ++round) {
    // Small files mix every shape. Deep ones are a chain of 60 to 70 keys,
    // each naming the next, cut at one key half the time, so that lookups
    // meet the limit of 64 names from both sides; a few extra references
    // may join or close the chain elsewhere.
    const bool deep = round % 12 == 0;
    const int n = deep ? 60 + pick(11) : 1 + pick(8);
    const int cut = pick(2) ? pick(n) : n;
    const auto key = [](int i) { return Cat({"k", std::to_string(i)}); };
    std::map<std::string, std::string> entries;
    std::vector<std::string> order;
    for (int i = 0; i < n; ++i) {
      std::string value;
      if (i + 1 < n && (deep ? i != cut : pick(2) == 0)) value = Cat({"${", key(i + 1), "}"});
      for (int t = pick(deep ? 2 : 5); t > 0; --t) {
        const int choice = pick(deep ? 400 : 12);
        if (choice < 5) {
          static constexpr const char* kLiterals[] = {"$", "{", "}", "x", "${}"};
          value += kLiterals[choice];
        } else if (choice == 5) {
          value += Cat({"${E", std::to_string(pick(2)), "}"});
        } else if (choice == 6) {
          value += Cat({"${", key(pick(n)), "}"});  // may close a cycle
        } else if (choice == 7) {
          value += Cat({"$", pick(5) == 0 ? "" : "{", key(pick(n)), "}"});
        } else {
          value += deep ? "y" : Cat({"${", key(i + 1 + pick(3)), "}"});
        }
      }
      entries[key(i)] = value;
      order.push_back(key(i));
    }
    std::shuffle(order.begin(), order.end(), rng);
    std::string text;
    for (const std::string& k : order) text += k + "=" + entries[k] + "\n";
    const Vars env = {{"E0", Cat({"{", key(pick(n)), "}"})},
                      {"E1", Cat({"${", key(pick(n)), "}$"})}};

    // Verification goes through the keys in file order; the first failure wins.
    PlainExpander plain(entries, env);
    std::map<std::string, std::string> want;
    std::optional<std::string> want_error;
    bool skipped = false;
    for (const std::string& k : order) {
      std::optional<Result<std::string>> got = plain.Lookup(k);
      if (!got) {
        skipped = true;
        break;
      }
      if (!got->ok()) {
        want_error = got->error().text;
        break;
      }
      want[k] = got->value();
    }
    if (skipped) continue;
    ++compared;

    SCOPED_TRACE(text);
    Result<SettingsMap> map = ParseSettings(text, EnvOf(env));
    if (want_error) {
      ASSERT_FALSE(map.ok());
      ASSERT_EQ(map.error().text, *want_error);
      continue;
    }
    ASSERT_TRUE(map.ok()) << map.error().text;
    for (const auto& [k, v] : want) {
      const LookupResult got = map->Lookup(k);
      ASSERT_TRUE(got.found) << k;
      ASSERT_EQ(got.value, v) << k;
    }
  }
  EXPECT_GT(compared, 1400);
}

#if defined(__SANITIZE_ADDRESS__)
#define OSTRELAY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRELAY_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(_WIN32) && !defined(OSTRELAY_ADDRESS_SANITIZER)
// Caps the address space a little above what the process uses, then
// parses text: 0 when that fails with "out of memory".
int ParseWithLittleMemoryLeft(const std::string& text) {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) return 3;
  const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (rlim_t{24} << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 4;
  Result<SettingsMap> map = ParseSettings(text, EnvOf({}));
  return !map.ok() && map.error().text == "out of memory" ? 0 : 1;
}
#endif

// A value too large for the memory left is an error value, not an
// exception (run in a child process, whose address space is capped).
TEST(RobustnessDeathTest, MemoryExhaustionIsAnError) {
#if defined(_WIN32) || defined(OSTRELAY_ADDRESS_SANITIZER)
  GTEST_SKIP() << "needs an address-space limit, which this build cannot set";
#else
  const std::string text = "k=" + std::string(std::size_t{48} << 20, 'x') + "\nj=${k}${k}\n";
  EXPECT_EXIT(std::_Exit(ParseWithLittleMemoryLeft(text)), testing::ExitedWithCode(0), "");
#endif
}

// Bad input of any shape gives a value or an error, never a crash (run this
// under the sanitizers).
TEST(Robustness, ArbitraryTextLoadsOrFails) {
  // clang-format off
  static constexpr std::string_view kPieces[] = {
      "\\", "u", "0", "a", "F", "=", ":", " ", "\t", "\n", "\r", "#", "!",
      "$", "{", "}", "${", "k", "\xff", "\xe2\x82", "\xc3\xa9", "\\u", std::string_view("\0", 1),
  };
  // clang-format on
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      text += kPieces[rng() % std::size(kPieces)];
    }
    Result<SettingsMap> map = ParseSettings(text, EnvOf({{"k", "${k}"}}));
    if (!map.ok()) {
      const std::string& e = map.error().text;
      const bool known = e.rfind("properties: Line ", 0) == 0 || e == "malformed expression" ||
                         e == "expansion too deep" || e.rfind("circular reference in:\n", 0) == 0;
      ASSERT_TRUE(known) << testing::PrintToString(text) << " gave " << e;
    }
  }
}

// Files on disk: a fresh directory per test.
class LoadFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "settings_test." + std::to_string(std::random_device{}());
    ASSERT_TRUE(std::filesystem::create_directory(dir_)) << dir_;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    for (const std::string& name : vars_) PutEnv(name + "=");
  }

  std::string Write(const std::string& name, std::string_view text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  void SetEnv(const std::string& name, const std::string& value) {
    PutEnv(name + "=" + value);
    vars_.push_back(name);
  }
  // putenv is on every system this builds for; some keep the pointer, so the
  // texts live as long as the process.
  static void PutEnv(std::string assignment) {
    static std::list<std::string> kept;
    ::putenv(kept.emplace_back(std::move(assignment)).data());
  }

  std::string dir_;
  std::vector<std::string> vars_;
};

TEST_F(LoadFile, ReadsAndParsesTheFile) {
  SetEnv("OSTRELAY_SETTINGS_TEST_VALUE", "from env");
  const std::string path = Write("f.properties", "a = ${OSTRELAY_SETTINGS_TEST_VALUE}\r\nb\n");
  Result<SettingsMap> map = LoadSettingsFile(path);
  ASSERT_TRUE(map.ok()) << map.error().text;
  EXPECT_EQ(map->Lookup("a").value, "from env");
  EXPECT_TRUE(map->Lookup("b").found);
}

TEST_F(LoadFile, ExpandsReferencesInThePath) {
  Write("f.properties", "k=v");
  SetEnv("OSTRELAY_SETTINGS_TEST_DIR", dir_);
  SetEnv("OSTRELAY_SETTINGS_TEST_NAME", "${OSTRELAY_SETTINGS_TEST_BASE}.properties");
  SetEnv("OSTRELAY_SETTINGS_TEST_BASE", "f");
  Result<SettingsMap> map =
      LoadSettingsFile("${OSTRELAY_SETTINGS_TEST_DIR}/${OSTRELAY_SETTINGS_TEST_NAME}");
  ASSERT_TRUE(map.ok()) << map.error().text;
  EXPECT_EQ(map->Lookup("k").value, "v");
}

std::string ReadError(const std::string& path) {
  Result<platform::Buffer> read = platform::ReadFile(path);
  return read.ok() ? "(read succeeded)" : read.error().text;
}

TEST_F(LoadFile, Errors) {
  Write("bad.properties", "a=1\n\n=value that is long\n");
  SetEnv("OSTRELAY_SETTINGS_TEST_LOOP", "x${OSTRELAY_SETTINGS_TEST_LOOP}");
  const std::string missing = dir_ + "/missing.properties";
  const struct {
    std::string path, want;
  } cases[] = {
      // The reader's own error, for the path as expanded.
      {missing, ReadError(missing)},
      {"${OSTRELAY_SETTINGS_TEST_UNSET}" + missing, ReadError(missing)},
      {"", ReadError("")},
      {dir_, ReadError(dir_)},
      {dir_ + "/bad.properties", R"(properties: Line 3: "value that"...)"},
      {dir_ + "/${", "malformed expression"},
      {"${OSTRELAY_SETTINGS_TEST_LOOP}", "circular reference in:\nOSTRELAY_SETTINGS_TEST_LOOP=\n"},
  };
  for (const auto& c : cases) {
    Result<SettingsMap> map = LoadSettingsFile(c.path);
    ASSERT_FALSE(map.ok()) << c.path;
    EXPECT_EQ(map.error().text, c.want) << c.path;
  }
}

}  // namespace
}  // namespace ostrelay::settings
