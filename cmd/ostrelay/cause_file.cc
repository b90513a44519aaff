#include "cmd/ostrelay/cause_file.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace ostrelay {

void HandOverCause(Cause cause) {
  const std::string path = platform::GetEnv(kCauseFileVariable);
  if (path.empty()) return;
  // The path is UTF-8, as every text of the program; a path made from it
  // opens the file by its wide name on Windows. Whatever fails here (a
  // name the system refuses, memory) loses the hand-over and nothing else.
  try {
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << CauseName(cause) << '\n';
  } catch (const std::exception&) {
  }
}

}  // namespace ostrelay
