// ostrelay-key: writes the API key file that ostrelay reads when its
// settings name one (cloud.api-key-file), and checks such a file. The key
// comes only from standard input, never from the command line, and is
// never printed.
//
//   ostrelay-key set FILE [ACCOUNT]   exit 0 when written, 1 on failure
//   ostrelay-key check FILE           exit 0 when usable, 1 when refused
//   anything else, -h or -help        the usage text, exit 2

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/out_of_memory.h"
#include "cmd/ostrelay-key/input.h"
#include "keyfile/keyfile.h"
#include "logging/log.h"
#include "platform/platform.h"

namespace ostrelay {
namespace {

#ifdef _WIN32
constexpr char kSetHelp[] =
    "Write the API key, read from standard input, to FILE: encrypted for this machine, readable "
    "by SYSTEM, Administrators and ACCOUNT only (default NETWORK SERVICE)";
#else
constexpr char kSetHelp[] =
    "Write the API key, read from standard input, to FILE, readable by its owner only (ACCOUNT "
    "is ignored)";
#endif

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  check FILE\n"
         "    \tSay whether this account can read the API key in FILE and whether its "
         "protection passes\n"
         "  set FILE [ACCOUNT]\n"
         "    \t" +
         kSetHelp + "\n";
}

int Set(const std::string& path, const std::string& account) {
  Result<std::string> typed = keyinput::ReadKey("API key: ", keyfile::kMaxFileSize);
  if (!typed.ok()) {
    log::Print("Error reading the API key from standard input: " + typed.error().text);
    return 1;
  }
  const std::string_view key = keyfile::TrimLineEnd(typed.value());
  if (key.empty()) {
    log::Print("Error: no API key on standard input, nothing written");
    return 1;
  }
  if (Status s = keyfile::WriteKeyFile(path, key, account); !s.ok()) {
    log::Print("Error writing API key file: " + s.error().text);
    return 1;
  }
#ifdef _WIN32
  log::Print("API key written to " + path + ", readable by SYSTEM, Administrators and " +
             (account.empty() ? std::string("NETWORK SERVICE") : account));
#else
  log::Print("API key written to " + path + ", readable by its owner only");
#endif
  return 0;
}

int Check(const std::string& path) {
  const Result<std::string> key = keyfile::ReadKeyFile(path);
  if (!key.ok()) {
    log::Print("Error reading API key file: " + key.error().text);
    return 1;
  }
  log::Print("API key file " + path + " can be read by this account and its protection passes");
  return 0;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args[0];
  const std::span<const std::string> rest =
      std::span<const std::string>(args).subspan(args.empty() ? 0 : 1);
  const auto usage = [&](const std::string& message) {
    platform::WriteStderr((message.empty() ? "" : message + "\n") + Usage(program));
    return 2;
  };
  if (rest.empty()) return usage("");
  const std::string& command = rest[0];
  if (command == "-h" || command == "-help" || command == "--help" || command == "help") {
    return usage("");
  }
  if (command == "set") {
    if (rest.size() < 2 || rest.size() > 3) return usage("set takes FILE and optionally ACCOUNT");
    if (rest[1].empty()) return usage("set takes FILE and optionally ACCOUNT");
    return Set(rest[1], rest.size() == 3 ? rest[2] : std::string());
  }
  if (command == "check") {
    if (rest.size() != 2 || rest[1].empty()) return usage("check takes FILE");
    return Check(rest[1]);
  }
  // Not repeated: whatever was typed there may be the key itself.
  return usage("unknown command; the commands are check and set");
}

}  // namespace
}  // namespace ostrelay

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  return ostrelay::CatchOutOfMemory([&] { return ostrelay::Run(argc, argv); },
                                    [] {
                                      ostrelay::log::Print("Error: out of memory");
                                      return 1;
                                    });
}
