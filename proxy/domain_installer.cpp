// DomainInstaller: its queries and the blocking work that every operation shares. The set-up
// flow is in domain_setup.cpp; removal, the self-check, re-trusting and replacement are in
// domain_upkeep.cpp.
#include "proxy/domain_installer.h"

#include <unistd.h>

#include <array>

#include "core/base/logger.h"
#include "core/base/pierwick_error.h"
#include "core/platform/user_account.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace {

const Logger logger("domains");

}  // namespace

std::string localCALabel() {
  std::array<char, 256> host{};
  const bool named = ::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0';
  const std::optional<UserAccount> account = currentUserAccount();
  return (account ? account->name : std::string()) + "@" +
         (named ? std::string(host.data()) : std::string("computer"));
}

std::string_view stepName(DomainInstaller::Step step) {
  switch (step) {
    case DomainInstaller::Step::ports:
      return "ports";
    case DomainInstaller::Step::certificate:
      return "certificate";
    case DomainInstaller::Step::resolver:
      return "resolver";
    case DomainInstaller::Step::verify:
      return "verify";
  }
  return "";
}

std::string describeFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PierwickError& failure) {
    return failure.message();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

DomainInstaller::DomainInstaller(const asio::any_io_executor& executor,
                                 DomainInstallerDependencies dependencies)
    : Actor(executor), dependencies_(std::move(dependencies)), store_(dependencies_.stateFile) {}

asio::awaitable<DomainInstallState> DomainInstaller::loadState() {
  const DomainInstallStore* store = &store_;
  auto read = [store] { return store->read().value_or(DomainInstallState::fresh()); };
  co_return co_await dependencies_.pool.run(std::move(read));
}

asio::awaitable<void> DomainInstaller::saveState(DomainInstallState state) {
  const DomainInstallStore* store = &store_;
  auto write = [store, state] { store->write(state); };
  co_await dependencies_.pool.run(std::move(write));
}

asio::awaitable<bool> DomainInstaller::trySaveState(DomainInstallState state) {
  std::optional<std::string> failure;
  try {
    co_await saveState(std::move(state));
  } catch (const PierwickError& error) {
    failure = error.message();
  }
  if (failure) {
    logger.error("domains-install.json was not saved: {}", *failure);
  }
  co_return !failure;
}

asio::awaitable<std::optional<std::string>> DomainInstaller::readCAFile() {
  auto read = [file = dependencies_.caFile]() -> std::optional<std::string> {
    auto text = readRegularFile(file, 1 << 20, SymbolicLinks::resolve);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  };
  co_return co_await dependencies_.pool.run(std::move(read));
}

asio::awaitable<bool> DomainInstaller::untrustOldCertificate(std::string pem) {
  std::exception_ptr error;
  try {
    co_await dependencies_.system.removeTrustedCertificate(pem);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    logger.error("the old certificate stays trusted: {}", describeFailure(error));
  }
  co_return !error;
}

asio::awaitable<void> DomainInstaller::writeCAFile(std::string pem) {
  auto write = [file = dependencies_.caFile, pem] { writeAtomically(pem, file); };
  co_await dependencies_.pool.run(std::move(write));
}

asio::awaitable<bool> DomainInstaller::deleteCAFile() {
  auto remove = [file = dependencies_.caFile] {
    std::error_code error;
    std::filesystem::remove(file, error);
    return !error;
  };
  co_return co_await dependencies_.pool.run(std::move(remove));
}

asio::awaitable<KeyLoad> DomainInstaller::loadKey(std::string installID) {
  std::shared_ptr<CAKeyStore> keys = dependencies_.keyStore(installID);
  auto load = [keys]() -> KeyLoad {
    try {
      return keys->loadKey();
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  co_return co_await dependencies_.pool.run(std::move(load));
}

asio::awaitable<void> DomainInstaller::saveKey(std::string installID, std::string key) {
  std::shared_ptr<CAKeyStore> keys = dependencies_.keyStore(installID);
  auto save = [keys, key] { keys->saveKey(key); };
  co_await dependencies_.pool.run(std::move(save));
}

asio::awaitable<void> DomainInstaller::deleteKey(std::string installID) {
  std::shared_ptr<CAKeyStore> keys = dependencies_.keyStore(installID);
  auto remove = [keys] { keys->deleteKey(); };
  co_await dependencies_.pool.run(std::move(remove));
}

asio::awaitable<LocalCA> DomainInstaller::createCA(std::string installID) {
  auto create = [name = dependencies_.label + ", " + installID.substr(0, 8),
                 now = dependencies_.now()] { return LocalCA::create(name, "test", now); };
  co_return co_await dependencies_.pool.run(std::move(create));
}

asio::awaitable<DomainInstaller::CARead> DomainInstaller::readCAOf(std::string installID) {
  const KeyLoad key = co_await loadKey(installID);
  if (!key) {
    co_return std::unexpected(key.error());
  }
  const std::optional<std::string> pem = co_await readCAFile();
  if (!pem || !key->has_value()) {
    co_return std::optional<LocalCA>();
  }
  co_return LocalCA::restore(*pem, **key);
}

asio::awaitable<DomainInstallState> DomainInstaller::state() {
  co_return co_await onStrand(loadState());
}

asio::awaitable<DomainInstaller::CARead> DomainInstaller::readCAOnStrand() {
  const DomainInstallState current = co_await loadState();
  co_return co_await readCAOf(current.installID);
}

asio::awaitable<DomainInstaller::CARead> DomainInstaller::readCA() {
  co_return co_await onStrand(readCAOnStrand());
}

asio::awaitable<std::optional<LocalCA>> DomainInstaller::currentCA() {
  const CARead read = co_await readCA();
  co_return read ? *read : std::nullopt;
}

asio::awaitable<CAHealth> DomainInstaller::caHealthOnStrand(
    std::chrono::system_clock::time_point now) {
  const std::optional<std::string> pem = co_await readCAFile();
  const DomainInstallState current = co_await loadState();
  const KeyLoad key = co_await loadKey(current.installID);
  bool trusted = false;
  if (pem) {
    trusted = co_await dependencies_.system.isCertificateTrusted(*pem);
  }
  co_return evaluateCAHealth(pem, key, trusted, now);
}

asio::awaitable<CAHealth> DomainInstaller::caHealth(std::chrono::system_clock::time_point now) {
  co_return co_await onStrand(caHealthOnStrand(now));
}

asio::awaitable<std::optional<std::string>> DomainInstaller::setupNotice() {
  auto read = [this] { return setupNotice_; };
  co_return co_await onStrand(std::move(read));
}

asio::awaitable<std::optional<std::string>> DomainInstaller::replaceNotice() {
  auto read = [this] { return replaceNotice_; };
  co_return co_await onStrand(std::move(read));
}

}  // namespace pierwick
