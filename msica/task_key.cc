#include "msica/task_key.h"

#include <vector>

#include "platform/cmdline.h"
#include "task/command_line.h"

namespace ostrelay::msica {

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
