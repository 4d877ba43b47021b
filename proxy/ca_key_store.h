// CAKeyStore: where the local CA's private key lives (its raw 32 bytes), one store per install.
// The keyring one is keyring_ca_key_store.h; tests use InMemoryCAKeyStore below. Every call may
// block (the keyring is over D-Bus and may ask to be unlocked): call them on the BlockingPool.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace pierwick {

class CAKeyStore {
public:
  virtual ~CAKeyStore() = default;
  // The stored key, or nothing. Throws when the store can't be read (KeyringError).
  virtual std::optional<std::string> loadKey() = 0;
  // Replaces any earlier key. Throws like loadKey.
  virtual void saveKey(const std::string& key) = 0;
  // Deleting a key that isn't there is no error. Throws like loadKey.
  virtual void deleteKey() = 0;
};

// Keys in memory, shared between threads; `failLoads` makes loads throw until it is cleared.
class InMemoryCAKeyStore final : public CAKeyStore {
public:
  std::optional<std::string> loadKey() override {
    const std::lock_guard lock(mutex_);
    if (loadError_) {
      std::rethrow_exception(loadError_);
    }
    return key_;
  }
  void saveKey(const std::string& key) override {
    const std::lock_guard lock(mutex_);
    key_ = key;
  }
  void deleteKey() override {
    const std::lock_guard lock(mutex_);
    key_.reset();
  }
  void failLoads(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    loadError_ = std::move(error);
  }

private:
  std::mutex mutex_;
  std::optional<std::string> key_;
  std::exception_ptr loadError_;
};

}  // namespace pierwick
