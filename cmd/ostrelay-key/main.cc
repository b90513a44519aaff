// ostrelay-key: writes the API key file that ostrelay reads when its
// settings name one (cloud.api-key-file), and checks such a file. The key
// comes only from standard input or a key source file, never from the
// command line, and is never printed.
//
//   ostrelay-key set FILE [ACCOUNT]              exit 0 when written, 1 on failure
//   ostrelay-key import SOURCE [FILE [ACCOUNT]]  the same, the key from SOURCE
//   ostrelay-key check FILE                      exit 0 when usable, 1 when refused
//   anything else, -h or -help                   the usage text, exit 2

#include <span>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/out_of_memory.h"
#include "cmd/ostrelay-key/input.h"
#include "keyfile/key.h"
#include "keyfile/keyfile.h"
#include "logging/log.h"
#include "platform/platform.h"

#ifdef _WIN32
#include "cmd/ostrelay-key/defaults.h"
#endif

namespace ostrelay {
namespace {

#ifdef _WIN32
// Runs one of three commands and turns its outcome into an exit status. Run picks the command from
// the arguments. Set and Import take the key from different places, but both pass MayWrite before
// they read it and end in Write. Check looks at an existing file and writes no key. The help texts
// differ by platform, because what ACCOUNT does and whether FILE may be left out differ too.
constexpr char kSetHelp[] =
    "Write the API key, read from standard input, to FILE: encrypted for this machine, readable "
    "by SYSTEM, Administrators and ACCOUNT only (default NETWORK SERVICE)";
constexpr char kImportUsage[] = "import SOURCE [FILE [ACCOUNT]]";
constexpr char kImportHelp[] =
    "Write the API key held in the file SOURCE (UTF-8, or UTF-16 with a byte-order mark; one "
    "line) as set does; FILE defaults to %ProgramData%\\ostrelay\\api-key and ACCOUNT to the "
    "task account that the installer remembered";
#else
constexpr char kSetHelp[] =
    "Write the API key, read from standard input, to FILE, readable by its owner only (ACCOUNT "
    "is ignored)";
constexpr char kImportUsage[] = "import SOURCE FILE [ACCOUNT]";
constexpr char kImportHelp[] =
    "Write the API key held in the file SOURCE (UTF-8, or UTF-16 with a byte-order mark; one "
    "line) as set does";
#endif
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  check FILE\n"
         "    \tSay whether this account can read the API key in FILE and whether its "
         "protection passes\n"
         "  " +
         kImportUsage + "\n    \t" + kImportHelp +
         "\n"
         "  set FILE [ACCOUNT]\n"
         "    \t" +
         kSetHelp + "\n";
}

// Says what was done with the leftovers of an interrupted set beside path.
void ReportLeftovers(const std::string& path) {
  const keyfile::Leftovers found = keyfile::RemoveLeftovers(path);
  for (const std::string& removed : found.removed) {
    logging::Print("Removed " + removed + ", left over from an interrupted ostrelay-key set");
  }
  for (const std::string& kept : found.kept) {
    logging::Print("Left over from an interrupted ostrelay-key set, not removed: " + kept);
  }
}

// What is checked before the key is read: what FILE is, and ACCOUNT.
bool MayWrite(const std::string& path, const std::string& account) {
  // The target and the account are checked first and the leftovers come last, so that a refused
  // command removes nothing beside FILE.
  if (Status s = keyfile::CheckTarget(path); !s.ok()) {
    logging::Print("Error: " + s.error().text + "; nothing written");
    return false;
  }
  if (Status s = keyfile::CheckAccount(account); !s.ok()) {
    logging::Print("Error: " + s.error().text + "; nothing written");
    return false;
  }
  ReportLeftovers(path);
  return true;
}

// The last step of set and import; the value returned is the exit status. An empty account is
// shown as NETWORK SERVICE, the account it stands for.
int Write(const std::string& path, std::string_view key, const std::string& account) {
  if (Status s = keyfile::WriteKeyFile(path, key, account); !s.ok()) {
    logging::Print("Error writing API key file: " + s.error().text);
    return 1;
  }
#ifdef _WIN32
  logging::Print("API key written to " + path + ", readable by SYSTEM, Administrators and " +
                 (account.empty() ? std::string("NETWORK SERVICE") : account));
#else
  logging::Print("API key written to " + path + ", readable by its owner only");
#endif
  return 0;
}

int Set(const std::string& path, const std::string& account) {
  // Before the prompt, so that nobody types a key for a FILE or ACCOUNT that is refused.
  if (!MayWrite(path, account)) return 1;
  Result<std::string> typed = keycmd::ReadKey("API key: ", keyfile::kMaxKeySize);
  if (!typed.ok()) {
    logging::Print("Error reading the API key from standard input: " + typed.error().text);
    return 1;
  }
  // Notepad starts its text with a byte-order mark.
  std::string_view text = typed.value();
  // On text shorter than three bytes substr gives what there is, which does not match, so short or
  // empty input passes unchanged. A mark left in place would still stand before the key when
  // TidyKey gets it.
  if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark) text.remove_prefix(kUtf8Mark.size());
  // Used for the empty and length tests; TidyKey below gets the text before this trimming. Input
  // of only blanks and a line end counts as no key.
  const std::string_view trimmed = ascii::TrimBlanks(keyfile::TrimLineEnd(text));
  if (trimmed.empty()) {
    logging::Print("Error: no API key on standard input, nothing written");
    return 1;
  }
  // A pipe may bring two bytes more than the limit, room for a CR LF. If those two are part of the
  // key instead, ReadKey has accepted it and the length is caught here.
  if (trimmed.size() > keyfile::kMaxKeySize) return Write(path, trimmed, account);  // refused there
  const Result<keyfile::Key> key = keyfile::TidyKey(text);
  if (!key.ok()) {
    logging::Print("Error: the API key on standard input cannot be used: " + key.error().text +
                   "; nothing written");
    return 1;
  }
  return Write(path, key->text, account);
}

// path and account are copies: on Windows their defaults are filled in.
int Import(const std::string& source,
           std::string path,     // NOLINT(performance-unnecessary-value-param)
           std::string account,  // NOLINT(performance-unnecessary-value-param)
           bool account_given) {
#ifdef _WIN32
  // Empty means that FILE was left out, as Run refuses an empty FILE on the command line.
  if (path.empty()) {
    Result<std::string> file = keycmd::KeyFile();
    if (!file.ok()) {
      logging::Print("Error: " + file.error().text + "; nothing written");
      return 1;
    }
    path = file.value();
  }
  // An ACCOUNT given as an empty string is not the same as none: import SOURCE FILE "" keeps the
  // empty account, while import SOURCE FILE takes the one in the registry.
  if (!account_given) {
    Result<std::string> task = keycmd::TaskAccount();
    if (!task.ok()) {
      logging::Print("Error: " + task.error().text + "; nothing written");
      return 1;
    }
    account = task.value();
  }
#else
  (void)account_given;
#endif
  if (!MayWrite(path, account)) return 1;
  // Asked before the read, so that a huge SOURCE is not loaded into memory only to be refused. A
  // size of exactly the limit passes. When the size cannot be had, the read below goes ahead and
  // its result decides.
  const Result<std::uint64_t> size = platform::FileSize(source);
  if (size.ok() && size.value() > keyfile::kMaxKeySourceSize) {
    logging::Print("Error: the API key in " + source + " cannot be used: it is larger than " +
                   std::to_string(keyfile::kMaxKeySourceSize) + " bytes; nothing written");
    return 1;
  }
  const Result<platform::Buffer> bytes = platform::ReadFile(source);
  if (!bytes.ok()) {
    logging::Print("Error reading the API key: " + bytes.error().text + "; nothing written");
    return 1;
  }
  const Result<keyfile::Key> key = keyfile::DecodeKey(bytes->view());
  if (!key.ok()) {
    logging::Print("Error: the API key in " + source + " cannot be used: " + key.error().text +
                   "; nothing written");
    return 1;
  }
  return Write(path, key->text, account);
}

int Check(const std::string& path) {
  // A check is not purely a read: it too clears leftovers beside FILE, before the key file is
  // looked at.
  ReportLeftovers(path);
  const Result<keyfile::Key> key = keyfile::InspectKeyFile(path);
  if (!key.ok()) {
    logging::Print("Error reading API key file: " + key.error().text);
    return 1;
  }
  if (key->blanks_dropped) {
    logging::Print("The API key in " + path +
                   " has blanks around it, which are dropped when it is used");
  }
  logging::Print("API key file " + path + " can be read by this account and its protection passes");
  return 0;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args[0];
  // The arguments after the program name: ostrelay-key set k gives {set, k}. With no arguments at
  // all the offset is 0, because subspan(1) on an empty span is undefined.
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
  if (command == "import") {
    // Windows: FILE and ACCOUNT default to what the installer set up.
#ifdef _WIN32
    constexpr std::size_t kLeast = 2;
    constexpr char kTakes[] = "import takes SOURCE and optionally FILE and ACCOUNT";
#else
    constexpr std::size_t kLeast = 3;
    constexpr char kTakes[] = "import takes SOURCE, FILE and optionally ACCOUNT";
#endif
    // The sizes include the command word: 2 is import and SOURCE, 4 adds FILE and ACCOUNT. An
    // empty FILE is refused here rather than defaulted, which lets Import take an empty path as
    // left out.
    if (rest.size() < kLeast || rest.size() > 4 || rest[1].empty() ||
        (rest.size() > 2 && rest[2].empty())) {
      return usage(kTakes);
    }
    return Import(rest[1], rest.size() > 2 ? rest[2] : std::string(),
                  rest.size() > 3 ? rest[3] : std::string(), rest.size() > 3);
  }
  if (command == "check") {
    if (rest.size() != 2 || rest[1].empty()) return usage("check takes FILE");
    return Check(rest[1]);
  }
  // Not repeated: whatever was typed there may be the key itself.
  return usage("unknown command; the commands are check, import and set");
}

}  // namespace
}  // namespace ostrelay

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  // Both the arguments and the command are handled inside, so running out of memory in them ends
  // with 1, as other failures do.
  return ostrelay::CatchOutOfMemory([&] { return ostrelay::Run(argc, argv); },
                                    [] {
                                      ostrelay::logging::Print("Error: out of memory");
                                      return 1;
                                    });
}
