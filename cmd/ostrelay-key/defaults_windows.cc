// The MSI's key file and task account, for ostrelay-key import.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <optional>
#include <string>

#include "cmd/ostrelay-key/defaults.h"
#include "platform/windows_system.h"

namespace ostrelay::keycmd {

// Supplies what import needs when the command line leaves FILE or ACCOUNT open. A failed lookup
// comes back as an error text, which Import prints before it stops.
Result<std::string> KeyFile() {
  Result<std::string> data = platform::DataFolder();
  if (!data.ok()) return Error{data.error().text + "; name FILE"};
  return data.value() + "\\" + std::string(platform::kKeyFileName);
}

Result<std::string> TaskAccount() {
  const Result<std::optional<std::string>> account =
      platform::RegistryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VQT UK\\ostrelay", L"TaskAccount");
  // Only a failed read ends here; a missing value is a success that holds nothing.
  if (!account.ok()) {
    return Error{"read the task account (HKLM\\SOFTWARE\\VQT UK\\ostrelay, TaskAccount): " +
                 account.error().text};
  }
  return account.value().value_or(std::string());
}

}  // namespace ostrelay::keycmd
