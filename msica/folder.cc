#include "msica/folder.h"

#include "platform/accounts.h"

namespace ostrelay::msica {
namespace {

// 0x1200a9: read and execute (list, traverse, read data and attributes).
// 0x1301bf: modify (that, plus write, append, delete; no change of access).
Result<std::string> Sddl(std::string_view base, std::string_view account_sid,
                         const char* account_entry) {
  if (!platform::IsSidString(account_sid)) {
    return Error{"not a SID string: \"" + std::string(account_sid) + "\""};
  }
  return std::string(base) + "(A;" + account_entry + ";;;" + std::string(account_sid) + ")";
}

constexpr std::string_view kFolderBase = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

Result<std::string> DataFolderSddl(std::string_view account_sid) {
  return Sddl(kFolderBase, account_sid, "OICI;0x1200a9");
}

Result<std::string> LogsFolderSddl(std::string_view account_sid) {
  return Sddl(kFolderBase, account_sid, "OICI;0x1301bf");
}

Result<std::string> InstallFolderSddl(std::string_view account_sid) {
  return Sddl(kInstallFolderSddlBase, account_sid, "OICI;0x1200a9");
}

// 0xf003f: KEY_ALL_ACCESS; 0x20019: KEY_READ; 0x2001f: that, plus set value
// and create subkey.
Result<std::string> LastRunKeySddl(std::string_view account_sid) {
  return Sddl("O:BAD:P(A;CI;0xf003f;;;SY)(A;CI;0xf003f;;;BA)(A;CI;0x20019;;;BU)", account_sid,
              "CI;0x2001f");
}

Result<KeyData> SplitKeyData(std::string_view data) {
  const std::size_t first = data.find(';');
  const std::size_t second = first == std::string_view::npos ? first : data.find(';', first + 1);
  const std::string_view source =
      second == std::string_view::npos ? "" : data.substr(first + 1, second - first - 1);
  if (source != "key" && source != "file") {
    return Error{
        "the key action's data is not ACCOUNT;SOURCE;VALUE (the package is built wrongly)"};
  }
  return KeyData{std::string(data.substr(0, first)), source == "file",
                 std::string(data.substr(second + 1))};
}

}  // namespace ostrelay::msica
