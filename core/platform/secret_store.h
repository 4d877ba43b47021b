// SecretStore: the user's keyring (the Secret Service, reached through libsecret), where values
// that must never reach a plain file live, each under a service name
// ("com.brindleworks.Pierwick.<name>") and an account. Values are bytes; errors name the service
// and account, never the value.
//
// Every call blocks on D-Bus, and the keyring may ask the user to unlock it: call them on the
// BlockingPool.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pierwick {

// The keyring could not be reached or refused the request; the text is the Secret Service's own
// (no session bus, no keyring daemon, a locked keyring whose unlock was dismissed).
class KeyringError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace SecretStore {

// The value stored for `service` and `account`, or nothing when there is none. Throws
// KeyringError.
std::optional<std::string> read(std::string_view service, std::string_view account);
// Stores `value`, replacing an earlier one; a new item shows `label` in the keyring's manager.
// Throws KeyringError.
void write(std::string_view service, std::string_view account, std::string_view label,
           std::string_view value);
// Removes the value; removing a value that is not there is no error. Throws KeyringError.
void remove(std::string_view service, std::string_view account);

}  // namespace SecretStore
}  // namespace pierwick
