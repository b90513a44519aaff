// ostrelay-sites: checks a sites file (the MSI's SITES_FILE) on the
// administrator's workstation before it is packaged, with the reader the
// MSI uses. For each row it says what that computer's install takes from
// it, and it lists every problem in the file: rows an install would skip,
// second rows for one computer, values the MSI would refuse.
//
//   ostrelay-sites FILE [COMPUTER]   exit 0 when no row has a problem (and
//                                    COMPUTER, when given, has a usable row),
//                                    1 otherwise
//   anything else, -h or -help       the usage text, exit 2

#include <cstdio>
#include <string>
#include <vector>

#include "address/url.h"
#include "base/error.h"
#include "base/out_of_memory.h"
#include "msica/sites.h"
#include "platform/platform.h"

namespace ostrelay {
namespace {

void Say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

std::string Usage(const std::string& program) {
  return "Usage: " + (program.empty() ? std::string("ostrelay-sites") : program) +
         " FILE [COMPUTER]\n"
         "Checks a sites file for the MSI's SITES_FILE: what each computer's install takes from\n"
         "it, and every problem in it. With COMPUTER, also the row an install on that computer\n"
         "picks (by its NetBIOS name, its full DNS name or the DNS name's first label).\n"
         "Exit status: 0 no problem, 1 problems, 2 usage.\n";
}

std::string Separator(char c) { return c == '\t' ? "tab" : std::string("'") + c + "'"; }

std::string ValuesText(const msica::SiteRow& row) {
  std::string text;
  for (const auto& [property, value] : row.values) {
    text += (text.empty() ? "" : ", ") + property + "=" +
            (property == "SERVICE_URL" ? address::ForDisplay(value, false) : value);
  }
  return text.empty() ? "nothing" : text;
}

int Check(const std::string& path, const std::string* computer) {
  Result<msica::SitesFile> file = msica::LoadSitesFile(path);
  if (!file.ok()) {
    Say(file.error().text);
    return 1;
  }
  Say(path + ": " + file->encoding + ", separator " + Separator(file->separator) + ", " +
      std::to_string(file->rows.size()) + (file->rows.size() == 1 ? " row" : " rows"));
  if (std::string ignored = msica::IgnoredColumnsLine(file.value()); !ignored.empty()) {
    Say(ignored);
  }
  int troubled = 0;
  for (const msica::SiteRow& row : file->rows) {
    const std::string at = "line " + std::to_string(row.line) + ": ";
    if (!row.unreadable.empty()) {
      ++troubled;
      Say(at + "cannot be read (" + row.unreadable + "): " +
          (row.computer.empty()
               ? "every install skips it"
               : "the install on " + row.computer + " stops, every other install skips it"));
      continue;
    }
    Say(at + row.computer + " takes " + ValuesText(row));
    if (!row.problems.empty()) ++troubled;
    const std::string whose = at + row.computer + ": ";
    for (const std::string& problem : row.problems) Say(whose + problem);
  }
  int status = troubled == 0 ? 0 : 1;
  if (computer != nullptr) {
    Result<msica::SitePick> pick =
        msica::PickSite(file.value(), msica::ComputerNames(*computer, *computer));
    if (pick.ok()) {
      Say(*computer + ": line " + std::to_string(pick->row.line) + ", takes " +
          ValuesText(pick->row));
    } else {
      Say(*computer + ": " + pick.error().text);
      status = 1;
    }
  }
  Say(std::to_string(troubled) + (troubled == 1 ? " row has" : " rows have") + " a problem.");
  return status;
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args[0];
  const std::size_t n = args.size();
  if (n < 2 || n > 3 || args[1].empty() || args[1] == "-h" || args[1] == "-help" ||
      args[1] == "--help" || (n == 3 && args[2].empty())) {
    platform::WriteStderr(Usage(program));
    return 2;
  }
  return Check(args[1], n == 3 ? &args[2] : nullptr);
}

}  // namespace
}  // namespace ostrelay

int main(int argc, char** argv) {
  ostrelay::platform::PrepareProcess();
  return ostrelay::CatchOutOfMemory([&] { return ostrelay::Run(argc, argv); },
                                    [] {
                                      ostrelay::platform::WriteStderr("Error: out of memory\n");
                                      return 1;
                                    });
}
