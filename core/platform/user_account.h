// UserAccount: the current user's entry in the password database (name, home folder, login
// shell), the one place that reads it. getpwuid_r, not getpwuid: the engine reads it from several
// threads at once.
#pragma once

#include <optional>
#include <string>

namespace pierwick {

struct UserAccount {
  std::string name;
  std::string homeFolder;  // may be empty in a broken entry
  std::string loginShell;  // may be empty: the system default then applies
  bool operator==(const UserAccount&) const = default;
};

// The entry of the real user id, read now; nothing when the database has none.
std::optional<UserAccount> currentUserAccount();

// The account's home folder, else $HOME, else "/". Read once per process. Never the HOME a
// sandboxed app sees.
const std::string& accountHomeFolder();

}  // namespace pierwick
