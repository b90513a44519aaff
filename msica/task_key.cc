// Hand-written element reading: the XML is Task Scheduler's own, written
// by the system, and only the text of a few elements is needed (no
// attributes, no nesting inside them); the DLL links no XML library, and
// Wine's Task Scheduler cannot give the parsed definition.
#include "msica/task_key.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/cmdline.h"
#include "task/command_line.h"

namespace ostrelay::msica {

namespace {

struct Span {
  std::size_t begin, end;  // of the text between the tags
};

std::optional<Span> FindElement(std::string_view xml, std::string_view name, std::size_t from) {
  // Appended, not added to a temporary: GCC 12 at -O3 warns falsely
  // (-Wrestrict) about a literal added to a temporary string.
  std::string open = "<";
  open.append(name).append(">");
  std::string close = "</";
  close.append(name).append(">");
  const std::size_t start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t begin = start + open.size();
  const std::size_t end = xml.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  return Span{begin, end};
}

// The five named entities and character references; anything else is
// kept as it is.
std::string Decode(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    bool done = false;
    for (const auto& [entity, c] : kNamed) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        done = true;
        break;
      }
    }
    const std::size_t semicolon = text.find(';', i);
    if (!done && text.substr(i).starts_with("&#") && semicolon != std::string_view::npos &&
        semicolon - i <= 10) {
      const bool hex = text.substr(i).starts_with("&#x");
      const std::string digits(text.substr(i + (hex ? 3 : 2), semicolon - i - (hex ? 3 : 2)));
      char* stop = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      if (!digits.empty() && *stop == '\0' && code > 0 && code <= 0x10FFFF) {
        utf8::Append(out, static_cast<char32_t>(code));
        i = semicolon + 1;
        done = true;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string Encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ElementText(std::string_view xml, std::string_view name) {
  const std::optional<Span> span = FindElement(xml, name, 0);
  if (!span) return std::nullopt;
  return Decode(xml.substr(span->begin, span->end - span->begin));
}

std::optional<TaskXmlKey> TakeKeyFromTaskXml(std::string_view xml) {
  for (std::optional<Span> span = FindElement(xml, "Arguments", 0); span;
       span = FindElement(xml, "Arguments", span->end)) {
    std::string arguments = Decode(xml.substr(span->begin, span->end - span->begin));
    std::optional<TaskKey> taken = TakeKeyArgument(arguments);
    std::fill(arguments.begin(), arguments.end(), '\0');
    if (!taken) continue;
    TaskXmlKey out;
    out.xml = std::string(xml.substr(0, span->begin)) + Encode(taken->arguments) +
              std::string(xml.substr(span->end));
    out.key = std::move(taken->key);
    return out;
  }
  return std::nullopt;
}

std::optional<TaskKey> TakeKeyArgument(std::string_view arguments) {
  // SplitCommandLine reads its first argument as the program's: a stand-in.
  std::vector<std::string> args = platform::SplitCommandLine("x " + std::string(arguments));
  bool found = false;
  TaskKey out;
  std::string kept;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-key" || arg == "--key") {
      found = true;
      out.key = i + 1 < args.size() ? args[++i] : std::string();
      continue;
    }
    if (arg.starts_with("-key=") || arg.starts_with("--key=")) {
      found = true;
      out.key = arg.substr(arg.find('=') + 1);
      continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += task::QuoteArgument(arg);
  }
  if (!found) return std::nullopt;
  out.arguments = std::move(kept);
  return out;
}

}  // namespace ostrelay::msica
