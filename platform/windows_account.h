// Windows only: SIDs as values, and accounts by name. Shared by
// ostrelay-key (the key file's access list), the access readers and the
// MSI's actions, so that every program grants and judges the same account
// for the same name.
#ifndef OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_
#define OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/windows_owned.h"

namespace ostrelay::platform {

// A SID held by value (its bytes).
class Sid {
 public:
  // A copy of a SID that the system holds (a PSID); nothing for one that
  // is not valid.
  static std::optional<Sid> Copy(const void* sid);
  // From its string form (platform::IsSidString); an error holds only the
  // system's text for why.
  static Result<Sid> Parse(std::string_view text);

  // For the calls that take a PSID; valid while this value lives.
  void* get() const { return const_cast<unsigned char*>(bytes_.data()); }
  // The string form, "S-1-5-20".
  std::string String() const;

 private:
  std::vector<unsigned char> bytes_;
};

// The string form of a SID the system holds; nothing for one that is not
// valid.
std::optional<std::string> SidString(const void* sid);

// A security descriptor made from its SDDL text, as the system allocates it
// (LocalFree); an error holds only the system's text for why.
Result<LocalBlock<void>> DescriptorFromSddl(std::string_view sddl);

// The SID of an account given by name ("NT AUTHORITY\\NETWORK SERVICE",
// "DOMAIN\\name$") or as a SID string ("S-1-5-20"). NETWORK SERVICE,
// LOCAL SERVICE and SYSTEM are known by their SIDs whatever the system's
// language calls them (platform::WellKnownSid). An error holds only the
// system's text for why; the caller names the account.
Result<Sid> AccountSid(std::string_view account);

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_ACCOUNT_H_
