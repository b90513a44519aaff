// The command line is parsed by hand: its option syntax, its messages and its
// usage text are exact texts of this command that no argument library gives.
#include "options/options.h"

#include <algorithm>
#include <array>
#include <variant>

#include "base/out_of_memory.h"
#include "base/quote.h"

namespace ostrelay::options {
namespace {

// Where an option's value goes; the member's type is the option's kind.
using Target = std::variant<std::string Options::*, bool Options::*>;

struct Definition {
  std::string_view name;
  std::string_view help;
  Target target;
};

// In the order of definition.
constexpr std::array<Definition, 4> kDefinitions{{
    {"input", "Input file path", &Options::input},
    {"metadata", "Metadata file path", &Options::metadata},
    {"key", "Plinthwise Cloud Services API key", &Options::key},
    {"verify", "Verify the MD5Sum of the file uploaded to VQT", &Options::verify},
}};

const Definition* Find(std::string_view name) {
  for (const Definition& d : kDefinitions) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::optional<bool> ParseBoolean(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Every default is the empty text or false, which the usage text never
// shows, so an option is its name line (with "string" for a text option)
// and its help line.
std::string UsageText(std::string_view program) {
  std::array<const Definition*, kDefinitions.size()> sorted;
  std::transform(kDefinitions.begin(), kDefinitions.end(), sorted.begin(),
                 [](const Definition& d) { return &d; });
  std::sort(sorted.begin(), sorted.end(),
            [](const Definition* a, const Definition* b) { return a->name < b->name; });

  std::string out = Concat({"Usage of ", program, ":\n"});
  for (const Definition* d : sorted) {
    const bool text = std::holds_alternative<std::string Options::*>(d->target);
    out += Concat({"  -", d->name, text ? " string" : "", "\n    \t", d->help, "\n"});
  }
  return out;
}

ParseResult ParseArguments(std::string_view program, std::span<const std::string> args) {
  ParseResult result;
  const auto fail = [&](const std::string& message) {
    result.exit_text = message + "\n" + UsageText(program);
    return result;
  };

  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // Anything that does not look like an option is the first positional
    // argument: parsing ends and it stays unconsumed.
    if (arg.size() < 2 || arg[0] != '-') break;
    ++next;
    if (arg == "--") break;

    const std::string_view rest = arg.substr(arg[1] == '-' ? 2 : 1);
    if (rest[0] == '-' || rest[0] == '=') return fail(Concat({"bad flag syntax: ", arg}));
    std::string_view name = rest;
    std::optional<std::string_view> value;
    if (const std::size_t eq = rest.find('=', 1); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    }

    const Definition* def = Find(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") {
        result.exit_text = UsageText(program);
        return result;
      }
      return fail(Concat({"flag provided but not defined: -", name}));
    }

    if (const auto* flag = std::get_if<bool Options::*>(&def->target)) {
      // A boolean never takes the next argument as its value.
      const std::optional<bool> b = value ? ParseBoolean(*value) : true;
      if (!b) {
        return fail(
            Concat({"invalid boolean value ", Quote(*value), " for -", name, ": ", "parse error"}));
      }
      result.options.*(*flag) = *b;
    } else {
      if (!value) {
        if (next == args.size()) return fail(Concat({"flag needs an argument: -", name}));
        value = args[next++];
      }
      const auto member = std::get<std::string Options::*>(def->target);
      result.options.*member = std::string(*value);
      if (member == &Options::key) result.options.key_given = true;
    }
  }
  return result;
}

// Short enough to be built without allocating.
constexpr char kOutOfMemory[] = "out of memory\n";

}  // namespace

ParseResult Parse(std::string_view program, std::span<const std::string> args) {
  return CatchOutOfMemory([&] { return ParseArguments(program, args); },
                          [] {
                            ParseResult result;
                            result.exit_text = kOutOfMemory;
                            result.exit_status = 1;
                            return result;
                          });
}

std::string Usage(std::string_view program) {
  return CatchOutOfMemory([&] { return UsageText(program); },
                          [] { return std::string(kOutOfMemory); });
}

}  // namespace ostrelay::options
