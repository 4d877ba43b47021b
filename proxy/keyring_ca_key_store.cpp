#include "proxy/keyring_ca_key_store.h"

#include "core/platform/secret_store.h"

namespace pierwick {

std::optional<std::string> KeyringCAKeyStore::loadKey() {
  return SecretStore::read(service, account_);
}

void KeyringCAKeyStore::saveKey(const std::string& key) {
  SecretStore::write(service, account_, label, key);
}

void KeyringCAKeyStore::deleteKey() { SecretStore::remove(service, account_); }

}  // namespace pierwick
