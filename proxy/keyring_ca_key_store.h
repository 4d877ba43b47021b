// KeyringCAKeyStore: the local CA's key in the user's keyring, service
// "com.brindleworks.Pierwick.local-ca", one item per install id. Errors are KeyringError with the
// Secret Service's text; no Secret Service at all is such an error too.
#pragma once

#include <string>
#include <string_view>

#include "proxy/ca_key_store.h"

namespace pierwick {

class KeyringCAKeyStore final : public CAKeyStore {
public:
  static constexpr std::string_view service = "com.brindleworks.Pierwick.local-ca";
  static constexpr std::string_view label = "Pierwick Local CA key";

  explicit KeyringCAKeyStore(std::string account) : account_(std::move(account)) {}

  std::optional<std::string> loadKey() override;
  void saveKey(const std::string& key) override;
  void deleteKey() override;

private:
  std::string account_;
};

}  // namespace pierwick
