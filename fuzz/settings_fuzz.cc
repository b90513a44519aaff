// Settings reader: the input is the text of a settings file, read against a
// fixed environment. Checked beyond "no crash":
//  - the entries, their order, or the parse error are those of a plain
//    re-implementation of the line rules;
//  - a failure is one of the reader's texts; a parse error's line number is
//    at least 1 and at most 1 + the line feeds of the text;
//  - an error never shows the secret environment value unless the file's
//    own text or entries hold it;
//  - a success names as the empty variable of a value only a name that is
//    no key of the file and empty in the environment;
//  - a success finds every key of the file, holds no "${" in any value, and
//    gives each value that a plain re-implementation of the reference rule
//    (replace the first reference, search again from the start) gives; a
//    failure is the one that rule gives for the first failing key in file
//    order, unless that rule runs past its work budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "fuzz/check.h"
#include "settings/parse.h"
#include "settings/settings.h"

namespace {

using ostrelay::settings::EnvLookup;
using ostrelay::settings::RawEntries;
using ostrelay::settings::StringMap;

constexpr std::string_view kSecret = "env-secret-7Qz9";

std::string Env(std::string_view name) {
  if (name == "HOME") return "/home/ostrelay";
  if (name == "SECRET") return std::string(kSecret);
  if (name == "LOOP") return "${LOOP}";
  if (name == "NEST") return "${HOME}/nest";
  if (name == "DOLLAR") return "$";
  if (name == "BRACE") return "{SECRET}";
  if (name == "OPEN") return "${";
  if (name == "DEEP") return "${DEEP1}";
  if (name == "DEEP1") return "${DEEP2}";
  if (name == "DEEP2") return "${a}";
  return "";
}

// The reference rule, written plainly from its description.
class PlainExpander {
 public:
  enum class Kind { kOk, kError, kOverBudget };
  struct Outcome {
    Kind kind;
    std::string text;  // the value, or the error text
  };

  explicit PlainExpander(const StringMap<std::string>& entries) : entries_(entries) {}

  Outcome Lookup(const std::string& key) {
    chain_.assign(1, key);
    return Expand(entries_.at(key));
  }

 private:
  static constexpr std::size_t kBudget = std::size_t{4} << 20;  // bytes copied, per input

  Outcome Expand(std::string text) {
    if (chain_.size() > 64) return {Kind::kError, "expansion too deep"};
    for (;;) {
      work_ += text.size();
      if (work_ > kBudget) return {Kind::kOverBudget, ""};
      const std::size_t open = text.find("${");
      if (open == std::string::npos) return {Kind::kOk, std::move(text)};
      const std::size_t close = text.find('}', open + 2);
      if (close == std::string::npos) return {Kind::kError, "malformed expression"};
      const std::string name = text.substr(open + 2, close - open - 2);
      for (const std::string& held : chain_) {
        if (held == name) return {Kind::kError, Circular()};
      }
      const auto entry = entries_.find(name);
      std::string replacement = entry != entries_.end() ? entry->second : Env(name);
      chain_.push_back(name);
      Outcome sub = Expand(std::move(replacement));
      chain_.pop_back();
      if (sub.kind != Kind::kOk) return sub;
      text = text.substr(0, open) + sub.text + text.substr(close + 1);
    }
  }

  std::string Circular() const {
    std::string text = "circular reference in:\n";
    for (const std::string& name : chain_) {
      const auto entry = entries_.find(name);
      text += name + "=" + (entry != entries_.end() ? entry->second : "") + "\n";
    }
    return text;
  }

  const StringMap<std::string>& entries_;
  std::vector<std::string> chain_;
  std::size_t work_ = 0;
};

// The line rules, written plainly from their description, over characters
// (a byte that starts no valid UTF-8 sequence is U+FFFD on its own).
struct PlainEntries {
  std::string error;  // empty on success
  StringMap<std::string> values;
  std::vector<std::string> order;
};

PlainEntries PlainParse(std::string_view text) {
  struct Char {
    char32_t c;
    std::size_t offset;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    std::size_t n = b(0) < 0x80                   ? 1
                    : b(0) >= 0xC0 && b(0) < 0xE0 ? 2
                    : b(0) >= 0xE0 && b(0) < 0xF0 ? 3
                    : b(0) >= 0xF0 && b(0) < 0xF8 ? 4
                                                  : 0;
    char32_t c = n == 1 ? b(0) : n == 2 ? b(0) & 0x1F : n == 3 ? b(0) & 0x0F : b(0) & 0x07;
    if (n > text.size() - i) n = 0;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) n = 0;
      if (n) c = c << 6 | (b(k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (n == 0 || c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) n = 1, c = 0xFFFD;
    chars.push_back({c, i});
    i += n;
  }
  const auto put = [](std::string& out, char32_t c) {
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const auto space = [](char32_t c) { return c == ' ' || c == '\f' || c == '\t'; };
  const auto end_of_line = [](char32_t c) { return c == '\n' || c == '\r'; };
  const auto separator = [](char32_t c) { return c == ':' || c == '='; };
  const std::size_t n = chars.size();
  PlainEntries out;
  const auto fail = [&](std::size_t start, const std::string& reason) {
    const std::size_t offset = start < n ? chars[start].offset : text.size();
    std::size_t line = 1;
    for (std::size_t k = 0; k < offset; ++k) line += text[k] == '\n';
    out.error = "properties: Line " + std::to_string(line) + ": " + reason;
    return out;
  };
  // After a backslash at i - 1: the escape into s, or the fault.
  const auto escape = [&](std::size_t& i, std::string& s) -> const char* {
    if (i == n) return "premature EOF";
    const char32_t c = chars[i++].c;
    switch (c) {
      case 'f':
        put(s, '\f');
        return nullptr;
      case 'n':
        put(s, '\n');
        return nullptr;
      case 'r':
        put(s, '\r');
        return nullptr;
      case 't':
        put(s, '\t');
        return nullptr;
      case 'u':
        break;
      default:
        put(s, c);
        return nullptr;
    }
    char32_t code = 0;
    for (int k = 0; k < 4; ++k, ++i) {
      const char32_t h = i < n ? chars[i].c : 0;
      const int v = h >= '0' && h <= '9'   ? int(h - '0')
                    : h >= 'a' && h <= 'f' ? int(h - 'a' + 10)
                    : h >= 'A' && h <= 'F' ? int(h - 'A' + 10)
                                           : -1;
      if (v < 0) return "invalid unicode literal";
      code = code * 16 + static_cast<char32_t>(v);
    }
    put(s, code);
    return nullptr;
  };
  std::size_t i = 0;
  for (;;) {
    while (i < n && (space(chars[i].c) || end_of_line(chars[i].c))) ++i;
    if (i == n) return out;
    if (chars[i].c == '#' || chars[i].c == '!') {
      while (i < n && !end_of_line(chars[i].c)) ++i;
      continue;
    }
    const std::size_t key_start = i;
    std::string key, value;
    while (i < n && !space(chars[i].c) && !end_of_line(chars[i].c) && !separator(chars[i].c)) {
      if (chars[i++].c != '\\') {
        put(key, chars[i - 1].c);
      } else if (const char* fault = escape(i, key)) {
        return fail(key_start, fault);
      }
    }
    while (i < n && space(chars[i].c)) ++i;
    if (i < n && separator(chars[i].c)) ++i;
    while (i < n && space(chars[i].c)) ++i;
    const std::size_t value_start = i;
    while (i < n && !end_of_line(chars[i].c)) {
      if (chars[i++].c != '\\') {
        put(value, chars[i - 1].c);
      } else if (i < n && end_of_line(chars[i].c)) {
        ++i;
        while (i < n && space(chars[i].c)) ++i;
      } else if (const char* fault = escape(i, value)) {
        return fail(value_start, fault);
      }
    }
    if (key.empty()) {
      std::size_t cut = 0;
      for (int k = 0; k < 10 && cut < value.size(); ++k) {
        ++cut;
        while (cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) ++cut;
      }
      return fail(value_start, value.size() > 10 ? ostrelay::Quote(value.substr(0, cut)) + "..."
                                                 : ostrelay::Quote(value));
    }
    if (out.values.find(key) == out.values.end()) out.order.push_back(key);
    out.values[key] = value;
  }
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

void CheckParseError(std::string_view text, const std::string& error) {
  constexpr std::string_view kPrefix = "properties: Line ";
  FUZZ_CHECK(error.compare(0, kPrefix.size(), kPrefix) == 0, error);
  std::size_t pos = kPrefix.size();
  std::size_t line = 0;
  while (pos < error.size() && error[pos] >= '0' && error[pos] <= '9') {
    line = line * 10 + static_cast<std::size_t>(error[pos++] - '0');
    FUZZ_CHECK(line <= text.size() + 1, error);
  }
  FUZZ_CHECK(line >= 1, error);
  std::size_t feeds = 0;
  for (char c : text) feeds += c == '\n';
  FUZZ_CHECK(line <= feeds + 1, error);
  const std::string_view reason = std::string_view(error).substr(pos);
  FUZZ_CHECK(reason == ": premature EOF" || reason == ": invalid unicode literal" ||
                 reason.substr(0, 3) == ": \"",
             error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const EnvLookup env = Env;
  auto loaded = ostrelay::settings::ParseSettings(text, env);
  auto entries = ostrelay::settings::ParseEntries(text);
  const PlainEntries plain_entries = PlainParse(text);
  FUZZ_CHECK(entries.ok() == plain_entries.error.empty(),
             entries.ok() ? "parsed, expected " + plain_entries.error : entries.error().text);
  if (entries.ok()) {
    std::vector<std::string> order;
    for (const std::string* key : entries->order) order.push_back(*key);
    FUZZ_CHECK(order == plain_entries.order, "key order");
    FUZZ_CHECK(entries->values == plain_entries.values, "entries");
  } else {
    FUZZ_CHECK(entries.error().text == plain_entries.error,
               entries.error().text + "\n  expected: " + plain_entries.error);
  }

  if (!entries.ok()) {
    FUZZ_CHECK(!loaded.ok(), "the load succeeded where the entries do not parse");
    FUZZ_CHECK(loaded.error().text == entries.error().text, loaded.error().text);
    CheckParseError(text, loaded.error().text);
    FUZZ_CHECK(!Contains(loaded.error().text, kSecret) || Contains(text, kSecret),
               loaded.error().text);
    return 0;
  }
  const RawEntries& raw = entries.value();

  bool secret_in_file = Contains(text, kSecret);
  for (const auto& [key, value] : raw.values) {
    secret_in_file = secret_in_file || Contains(key, kSecret) || Contains(value, kSecret);
  }

  // The reference outcome: the first key in file order that fails decides.
  PlainExpander plain(raw.values);
  std::vector<std::string> values;
  bool over_budget = false;
  std::string first_error;
  for (const std::string* key : raw.order) {
    PlainExpander::Outcome outcome = plain.Lookup(*key);
    if (outcome.kind == PlainExpander::Kind::kOverBudget) {
      over_budget = true;
      break;
    }
    if (outcome.kind == PlainExpander::Kind::kError) {
      first_error = std::move(outcome.text);
      break;
    }
    values.push_back(std::move(outcome.text));
  }

  if (!loaded.ok()) {
    const std::string& error = loaded.error().text;
    FUZZ_CHECK(error == "malformed expression" || error == "expansion too deep" ||
                   error == "expansion too large" ||
                   error.rfind("circular reference in:\n", 0) == 0,
               error);
    FUZZ_CHECK(error != "expansion too large" || over_budget,
               "too large for the reader, yet the plain rule finished within its budget");
    FUZZ_CHECK(!Contains(error, kSecret) || secret_in_file, error);
    if (!over_budget) FUZZ_CHECK(error == first_error, error + "\n  expected: " + first_error);
    return 0;
  }

  FUZZ_CHECK(over_budget || first_error.empty(),
             "loaded, but the plain rule fails: " + first_error);
  const ostrelay::settings::SettingsMap& map = loaded.value();
  for (std::size_t i = 0; i < raw.order.size(); ++i) {
    const std::string& key = *raw.order[i];
    const ostrelay::settings::LookupResult found = map.Lookup(key);
    FUZZ_CHECK(found.found, "key not found: " + key);
    FUZZ_CHECK(!Contains(found.value, "${"), "unexpanded value of " + key + ": " + found.value);
    // The variable an expansion met empty is one: no key of the file, and
    // empty in the environment; a value with no "$" met none.
    if (!found.empty_variable.empty()) {
      FUZZ_CHECK(!raw.values.contains(found.empty_variable) && Env(found.empty_variable).empty(),
                 key + " used " + found.empty_variable);
    }
    FUZZ_CHECK(Contains(raw.values.find(key)->second, "$") || found.empty_variable.empty(),
               key + " used " + found.empty_variable);
    if (i < values.size()) {
      FUZZ_CHECK(found.value == values[i],
                 "value of " + key + ": " + found.value + "\n  expected: " + values[i]);
    }
  }
  const std::string absent = "\x01no such key";
  if (raw.values.find(absent) == raw.values.end()) {
    FUZZ_CHECK(!map.Lookup(absent).found, "a key that the file lacks was found");
  }
  return 0;
}
