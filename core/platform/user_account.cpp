// The password database look-ups of the current user.
#include "core/platform/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pierwick {

std::optional<UserAccount> currentUserAccount() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const auto text = [](const char* field) { return field != nullptr ? std::string(field) : ""; };
  return UserAccount{text(found->pw_name), text(found->pw_dir), text(found->pw_shell)};
}

const std::string& accountHomeFolder() {
  static const std::string home = [] {
    if (std::optional<UserAccount> account = currentUserAccount();
        account && !account->homeFolder.empty()) {
      return account->homeFolder;
    }
    const char* environmentHome = std::getenv("HOME");
    return std::string(environmentHome != nullptr && *environmentHome != '\0' ? environmentHome
                                                                              : "/");
  }();
  return home;
}

}  // namespace pierwick
