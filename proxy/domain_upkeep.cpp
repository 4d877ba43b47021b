// DomainInstaller after the set-up: removal, the self-check, trusting the CA again and replacing
// it. Files changed by hand stay where they are and the user is told instead.
#include "proxy/domain_installer.h"

#include "core/base/logger.h"
#include "core/base/sha256.h"
#include "domains-helper/resolver_text.h"

namespace pierwick {
namespace {

const Logger logger("domains");

using StepState = DomainInstallState::StepState;

// A system step's own error passes unchanged, so that a dismissed prompt stays `cancelled`;
// anything else becomes `failed` with its description.
DomainSystemError asSystemError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DomainSystemError& failure) {
    return failure;
  } catch (...) {
    return DomainSystemError::failed(describeFailure(std::current_exception()));
  }
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::string>, DomainSystemError>>
DomainInstaller::remove() {
  co_return co_await onStrand(removeOnStrand());
}

asio::awaitable<std::expected<std::vector<std::string>, DomainSystemError>>
DomainInstaller::removeOnStrand() {
  if (busy_) {
    co_return std::unexpected(DomainSystemError::failed(std::string(busyMessage)));
  }
  busy_ = true;
  const BusyReset busyReset{busy_};
  DomainInstallState state = co_await loadState();
  std::vector<std::string> notices;
  std::exception_ptr error;

  const std::optional<std::string> resolver = co_await dependencies_.system.readResolver();
  if (resolver && state.resolver.sha256 && sha256Hex(*resolver) == *state.resolver.sha256) {
    state.resolver.state = StepState::removing;
    co_await trySaveState(state);
    try {
      co_await dependencies_.system.removeResolver();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state.resolver.state = StepState::installed;
      co_await trySaveState(state);
      co_return std::unexpected(asSystemError(error));
    }
    if (co_await dependencies_.system.readResolver()) {
      state.resolver.state = StepState::installed;
      co_await trySaveState(state);
      co_return std::unexpected(
          DomainSystemError::failed(std::string(resolverDropInPath) + " is still there."));
    }
  } else if (resolver) {
    notices.push_back(std::string(resolverDropInPath) +
                      " was changed outside Pierwick, so it was left in place. Remove it "
                      "yourself if you don't need it.");
  }
  state.resolver = {};
  co_await trySaveState(state);

  const std::optional<std::string> pem = co_await readCAFile();
  if (!pem && state.ca.state != StepState::absent) {
    notices.push_back(
        "Pierwick couldn't stop trusting its certificate because ca.pem is missing. If "
        "\u201cPierwick Local CA \u2026\u201d is among this computer's trusted certificates, "
        "remove it.");
  }
  if (pem) {
    state.ca.state = StepState::removing;
    co_await trySaveState(state);
    try {
      if (co_await dependencies_.system.isCertificateTrusted(*pem)) {
        co_await dependencies_.system.removeTrustedCertificate(*pem);
      }
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      state.ca.state = StepState::installed;
      co_await trySaveState(state);
      co_return std::unexpected(asSystemError(error));
    }
  }

  try {
    co_await deleteKey(state.installID);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    notices.push_back("Pierwick's certificate key couldn't be removed from the keyring (" +
                      describeFailure(error) +
                      "). Remove \"Pierwick Local CA\" items from the keyring if you don't "
                      "need them.");
  }
  co_await deleteCAFile();
  const DomainInstallStore* store = &store_;
  auto removeState = [store] {
    try {
      store->remove();
    } catch (const std::exception& failure) {
      logger.error("domains-install.json stays after a removal: {}", failure.what());
    }
  };
  co_await dependencies_.pool.run(std::move(removeState));
  co_return notices;
}

asio::awaitable<std::vector<DomainInstaller::SelfCheckIssue>> DomainInstaller::selfCheck(
    int dnsPort) {
  co_return co_await onStrand(selfCheckOnStrand(dnsPort));
}

asio::awaitable<std::vector<DomainInstaller::SelfCheckIssue>> DomainInstaller::selfCheckOnStrand(
    int dnsPort) {
  const DomainInstallState state = co_await loadState();
  std::vector<SelfCheckIssue> issues;
  const std::optional<std::string> resolver = co_await dependencies_.system.readResolver();
  if (!resolver) {
    issues.emplace_back(ResolverMissing{});
  } else if (!state.resolver.sha256 || sha256Hex(*resolver) != *state.resolver.sha256 ||
             *resolver != resolverText(state.installID, dnsPort)) {
    issues.emplace_back(ResolverChanged{});
  }
  const CAHealth health = co_await caHealthOnStrand(dependencies_.now());
  if (!std::holds_alternative<CAHealthCase::Healthy>(health)) {
    issues.emplace_back(health);
  }
  co_return issues;
}

asio::awaitable<std::expected<void, DomainSystemError>> DomainInstaller::trustCertificate() {
  co_return co_await onStrand(trustOnStrand());
}

asio::awaitable<std::expected<void, DomainSystemError>> DomainInstaller::trustOnStrand() {
  if (busy_) {
    co_return std::unexpected(DomainSystemError::failed(std::string(busyMessage)));
  }
  busy_ = true;
  const BusyReset busyReset{busy_};
  const std::optional<std::string> pem = co_await readCAFile();
  if (!pem) {
    co_return std::unexpected(DomainSystemError::failed("There's no certificate to trust."));
  }
  std::exception_ptr error;
  try {
    co_await dependencies_.system.addTrustedCertificate(*pem);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    co_return std::unexpected(asSystemError(error));
  }
  co_return std::expected<void, DomainSystemError>();
}

asio::awaitable<std::expected<LocalCA, DomainSystemError>> DomainInstaller::replaceCertificate() {
  co_return co_await onStrand(replaceOnStrand());
}

asio::awaitable<std::expected<LocalCA, DomainSystemError>> DomainInstaller::replaceOnStrand() {
  if (busy_) {
    co_return std::unexpected(DomainSystemError::failed(std::string(busyMessage)));
  }
  busy_ = true;
  const BusyReset busyReset{busy_};
  DomainInstallState state = co_await loadState();
  const DomainInstallState::Item oldItem = state.ca;
  const std::optional<std::string> oldPEM = co_await readCAFile();
  replaceNotice_.reset();
  const KeyLoad oldKey = co_await loadKey(state.installID);
  if (!oldKey) {
    co_return std::unexpected(DomainSystemError::failed(
        "Pierwick couldn't read its certificate's key. Unlock the keyring or allow access, then "
        "try again."));
  }

  std::optional<LocalCA> ca;
  std::exception_ptr error;
  try {
    ca = co_await createCA(state.installID);
    co_await saveKey(state.installID, ca->keyData());
    co_await writeCAFile(ca->pem());
    state.ca = {StepState::installing, ca->fingerprint()};
    co_await saveState(state);
    co_await dependencies_.system.addTrustedCertificate(ca->pem());
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // The old key and certificate are still in memory: put them back, so that a trusted
    // "ca.pem" never stays without its key. One retry covers a keyring that was busy.
    state.ca = oldItem;
    std::optional<std::string> restoreFailure = co_await restoreCA(state, *oldKey, oldPEM);
    if (restoreFailure) {
      restoreFailure = co_await restoreCA(state, *oldKey, oldPEM);
    }
    const DomainSystemError failure = asSystemError(error);
    if (!restoreFailure) {
      co_return std::unexpected(failure);
    }
    co_return std::unexpected(DomainSystemError::failed(
        failure.message() + " The old certificate could not be restored: " + *restoreFailure +
        "."));
  }

  const std::string pem = ca->pem();
  if (oldPEM && *oldPEM != pem && !co_await untrustOldCertificate(*oldPEM)) {
    replaceNotice_ =
        "The old Pierwick certificate is still trusted; remove \u201cPierwick Local CA "
        "\u2026\u201d from this computer's trusted certificates.";
  }
  state.ca.state = StepState::installed;
  co_await trySaveState(state);
  co_return std::move(*ca);
}

asio::awaitable<std::optional<std::string>> DomainInstaller::restoreCA(
    DomainInstallState state, std::optional<std::string> key, std::optional<std::string> pem) {
  std::exception_ptr error;
  try {
    if (key) {
      co_await saveKey(state.installID, *key);
    } else {
      co_await deleteKey(state.installID);
    }
    if (pem) {
      co_await writeCAFile(*pem);
    } else if (!co_await deleteCAFile()) {
      throw std::runtime_error("ca.pem couldn't be removed");
    }
    co_await saveState(state);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    co_return std::nullopt;
  }
  co_return describeFailure(error);
}

}  // namespace pierwick
