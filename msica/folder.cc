#include "msica/folder.h"

#include "base/ascii.h"

namespace ostrelay::msica {
namespace {

// S-1-<authority>-<sub>..., digits only between the dashes.
bool IsSidString(std::string_view sid) {
  if (!sid.starts_with("S-1-")) return false;
  std::string_view rest = sid.substr(4);
  if (rest.empty()) return false;
  bool digit_before = false;
  for (char c : rest) {
    if (ascii::IsDigit(c)) {
      digit_before = true;
    } else if (c == '-' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

// 0x1200a9: read and execute (list, traverse, read data and attributes).
// 0x1301bf: modify (that, plus write, append, delete; no change of access).
Result<std::string> Sddl(std::string_view account_sid, const char* account_rights) {
  if (!IsSidString(account_sid)) {
    return Error{"not a SID string: \"" + std::string(account_sid) + "\""};
  }
  return "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;" + std::string(account_rights) + ";;;" +
         std::string(account_sid) + ")";
}

}  // namespace

Result<std::string> DataFolderSddl(std::string_view account_sid) {
  return Sddl(account_sid, "0x1200a9");
}

Result<std::string> LogsFolderSddl(std::string_view account_sid) {
  return Sddl(account_sid, "0x1301bf");
}

Result<KeyData> SplitKeyData(std::string_view data) {
  const std::size_t split = data.find(';');
  if (split == std::string_view::npos) {
    return Error{"the key action's data is not ACCOUNT;KEY (the package is built wrongly)"};
  }
  return KeyData{std::string(data.substr(0, split)), std::string(data.substr(split + 1))};
}

}  // namespace ostrelay::msica
