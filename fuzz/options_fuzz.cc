// Option parser: the input, split at NUL bytes, is the argument vector after
// the program argument. Checked beyond "no crash":
//  - the outcome equals that of a plain re-implementation of the option
//    rules (options, or the exact message and usage text);
//  - the value given for -key never reaches an error text: with every key
//    value replaced by a marker the parser gives the same text, and that
//    text holds no marker.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "fuzz/check.h"
#include "options/options.h"

namespace {

using ostrelay::options::Options;

constexpr std::string_view kProgram = "C:\\tools\\ostrelay.exe";
constexpr std::string_view kMarker = "KEY-VALUE-MARKER";

struct Expected {
  Options options;
  std::optional<std::string> message;  // the error line, without the usage text
  bool help = false;
  // Where each value given for -key lies: the argument and the offset in it.
  std::vector<std::pair<std::size_t, std::size_t>> keys;
};

Expected Reference(const std::vector<std::string>& args) {
  Expected e;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    ++i;
    if (arg == "--") break;
    std::string rest = arg.substr(1);
    if (rest[0] == '-') rest = rest.substr(1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      e.message = "bad flag syntax: " + arg;
      return e;
    }
    std::string name = rest;
    std::optional<std::string> value;
    const std::size_t eq = rest.find('=', 1);
    if (eq != std::string::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    }
    std::string* text = name == "input"      ? &e.options.input
                        : name == "metadata" ? &e.options.metadata
                        : name == "key"      ? &e.options.key
                                             : nullptr;
    if (text) {
      if (!value) {
        if (i == args.size()) {
          e.message = "flag needs an argument: -" + name;
          return e;
        }
        if (name == "key") e.keys.emplace_back(i, 0);
        value = args[i++];
      } else if (name == "key") {
        e.keys.emplace_back(i - 1, arg.size() - value->size());
      }
      *text = *value;
    } else if (name == "verify") {
      const std::string v = value.value_or("true");
      if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
        e.options.verify = true;
      } else if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
        e.options.verify = false;
      } else {
        e.message = "invalid boolean value " + ostrelay::Quote(v) + " for -verify: parse error";
        return e;
      }
    } else if (name == "h" || name == "help") {
      e.help = true;
      return e;
    } else {
      e.message = "flag provided but not defined: -" + name;
      return e;
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) args = ostrelay_fuzz::SplitAtNul({reinterpret_cast<const char*>(data), size});

  const ostrelay::options::ParseResult got = ostrelay::options::Parse(kProgram, args);
  const Expected want = Reference(args);
  const std::string usage = ostrelay::options::Usage(kProgram);

  if (want.help) {
    FUZZ_CHECK(got.exit_text == usage, got.exit_text.value_or("(no exit text)"));
    return 0;
  }
  if (want.message) {
    FUZZ_CHECK(got.exit_text == *want.message + "\n" + usage,
               got.exit_text.value_or("(no exit text)") + "\n  expected: " + *want.message);
    if (!want.keys.empty()) {
      std::vector<std::string> masked = args;
      bool marker_typed = false;
      for (const std::string& arg : args) marker_typed |= arg.find(kMarker) != std::string::npos;
      for (const auto& [index, offset] : want.keys) {
        masked[index].replace(offset, std::string::npos, kMarker);
      }
      const auto again = ostrelay::options::Parse(kProgram, masked);
      FUZZ_CHECK(again.exit_text == got.exit_text, "the key value changes the error text");
      FUZZ_CHECK(marker_typed || again.exit_text->find(kMarker) == std::string::npos,
                 "the key value shows");
    }
    return 0;
  }
  FUZZ_CHECK(!got.exit_text, *got.exit_text);
  FUZZ_CHECK(got.options.input == want.options.input, got.options.input);
  FUZZ_CHECK(got.options.metadata == want.options.metadata, got.options.metadata);
  FUZZ_CHECK(got.options.key == want.options.key, got.options.key);
  FUZZ_CHECK(got.options.verify == want.options.verify, "verify");
  return 0;
}
