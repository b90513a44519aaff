/*
 * Builds, as text only, the icacls command line that resets and then locks an install folder.
 */
#include "access/install.h"

namespace ostrelay::access {

std::string InstallFolderMend(const std::string& folder) {
  // A trailing backslash would escape the closing quote.
  std::string f = folder;
  while (f.size() > 3 && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  const std::string q = "icacls \"" + f + "\"";
  // /reset brings inherited entries back, so it must come before /inheritance:r, which removes
  // them.
  return q + " /setowner *S-1-5-32-544 /T /C /Q && " + q + " /reset /T /C /Q && " + q +
         " /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F "
         "*S-1-5-32-545:(OI)(CI)RX";
}

}  // namespace ostrelay::access
