// DomainInstaller: the actor that sets local domains up on this computer and keeps them in order:
// the set-up flow (install), removal, the self-check, trusting the CA again and replacing it. It
// owns "domains-install.json", "ca.pem" and, through the key store, the CA key.
//
// The four changing operations share one busy flag: a second one fails at once with
// "Another Domains operation is already in progress.". Queries never look at it, and keep
// answering while an operation waits for an administrator prompt: system steps and blocking
// work run off the strand. Operations hand back results rather than throwing.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/actor.h"
#include "core/base/blocking_pool.h"
#include "proxy/ca_health.h"
#include "proxy/ca_key_store.h"
#include "proxy/domain_install_state.h"
#include "proxy/domain_system.h"
#include "proxy/local_ca.h"

namespace pierwick {

struct DomainInstallerDependencies {
  DomainSystem& system;
  BlockingPool& pool;
  std::filesystem::path stateFile;  // "domains-install.json" in the state folder
  std::filesystem::path caFile;     // "ca.pem" in the state folder
  std::string label;                // "<account>@<host name>", see localCALabel()
  // The key store of an install id; the app's gives a KeyringCAKeyStore of that account.
  std::function<std::shared_ptr<CAKeyStore>(const std::string& installID)> keyStore;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// The user's account name, "@" and this computer's host name, or "computer" without one.
std::string localCALabel();

class DomainInstaller final : public Actor {
public:
  enum class Step { ports, certificate, resolver, verify };

  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Running {
    bool operator==(const Running&) const = default;
  };
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct RolledBack {
    bool operator==(const RolledBack&) const = default;
  };
  using StepStatus = std::variant<Failed, Pending, Running, Done, RolledBack>;
  using Progress = std::function<void(Step, StepStatus)>;

  struct ResolverMissing {
    bool operator==(const ResolverMissing&) const = default;
  };
  struct ResolverChanged {
    bool operator==(const ResolverChanged&) const = default;
  };
  using SelfCheckIssue = std::variant<CAHealth, ResolverMissing, ResolverChanged>;

  // Success, or failure with a message; no message means a dismissed prompt.
  using SetupOutcome = std::expected<void, std::optional<std::string>>;
  // The start action starts the domains server with these ports and the current CA; it may
  // throw. The stop action never fails.
  using StartAction = std::function<asio::awaitable<void>()>;
  using StopAction = std::function<asio::awaitable<void>()>;

  // What reading the CA gave: the key store's error text, or the CA or nothing.
  using CARead = std::expected<std::optional<LocalCA>, std::string>;

  static constexpr std::string_view busyMessage =
      "Another Domains operation is already in progress.";

  DomainInstaller(const asio::any_io_executor& executor, DomainInstallerDependencies dependencies);

  // The saved state, or a fresh one (not saved) when there is none.
  asio::awaitable<DomainInstallState> state();
  asio::awaitable<CARead> readCA();
  asio::awaitable<std::optional<LocalCA>> currentCA();
  asio::awaitable<CAHealth> caHealth(std::chrono::system_clock::time_point now);
  asio::awaitable<std::optional<std::string>> setupNotice();
  asio::awaitable<std::optional<std::string>> replaceNotice();

  // The set-up: ports, certificate, resolver, verify; undoes what this run changed when a step
  // fails. `progress` is called on the strand for every change of a step's status.
  asio::awaitable<SetupOutcome> install(int httpsPort, int dnsPort, StartAction start,
                                        StopAction stop, Progress progress);
  // Removes the set-up; the notices are things left for the user to do by hand.
  asio::awaitable<std::expected<std::vector<std::string>, DomainSystemError>> remove();
  // The resolver issue first, then the certificate's; empty when all is well.
  asio::awaitable<std::vector<SelfCheckIssue>> selfCheck(int dnsPort);
  asio::awaitable<std::expected<void, DomainSystemError>> trustCertificate();
  asio::awaitable<std::expected<LocalCA, DomainSystemError>> replaceCertificate();

private:
  struct SetupRun;
  // Clears `busy_` on every way out of a changing operation.
  struct BusyReset {
    bool& busy;
    ~BusyReset() { busy = false; }
  };
  // What a failed set-up step shows in its progress, and the outcome's message: none for a
  // dismissed prompt, which shows "Cancelled.".
  struct StepFailure {
    std::string shown;
    std::optional<std::string> message;
  };

  // Blocking work and its hop to the pool, kept off the strand.
  asio::awaitable<DomainInstallState> loadState();
  asio::awaitable<void> saveState(DomainInstallState state);
  asio::awaitable<bool> trySaveState(DomainInstallState state);
  asio::awaitable<std::optional<std::string>> readCAFile();
  asio::awaitable<void> writeCAFile(std::string pem);
  asio::awaitable<bool> deleteCAFile();
  // Takes an old CA certificate out of the trusted ones; false, and a log line, when it stays.
  asio::awaitable<bool> untrustOldCertificate(std::string pem);
  asio::awaitable<KeyLoad> loadKey(std::string installID);
  asio::awaitable<void> saveKey(std::string installID, std::string key);
  asio::awaitable<void> deleteKey(std::string installID);
  asio::awaitable<LocalCA> createCA(std::string installID);
  asio::awaitable<CARead> readCAOf(std::string installID);

  asio::awaitable<CARead> readCAOnStrand();
  asio::awaitable<CAHealth> caHealthOnStrand(std::chrono::system_clock::time_point now);
  asio::awaitable<SetupOutcome> installOnStrand(int httpsPort, int dnsPort, StartAction start,
                                                StopAction stop, Progress progress);
  asio::awaitable<std::optional<StepFailure>> certificateStep(SetupRun& run);
  asio::awaitable<std::optional<StepFailure>> resolverStep(SetupRun& run);
  asio::awaitable<std::optional<StepFailure>> writeResolverFile(SetupRun& run);
  asio::awaitable<std::optional<StepFailure>> verifyStep(SetupRun& run);
  asio::awaitable<void> undoResolver(SetupRun& run);
  asio::awaitable<void> undoCertificate(SetupRun& run);
  asio::awaitable<std::expected<std::vector<std::string>, DomainSystemError>> removeOnStrand();
  asio::awaitable<std::vector<SelfCheckIssue>> selfCheckOnStrand(int dnsPort);
  asio::awaitable<std::expected<void, DomainSystemError>> trustOnStrand();
  asio::awaitable<std::expected<LocalCA, DomainSystemError>> replaceOnStrand();
  // Puts the old key, "ca.pem" and `state` back; the reason when that fails.
  asio::awaitable<std::optional<std::string>> restoreCA(DomainInstallState state,
                                                        std::optional<std::string> key,
                                                        std::optional<std::string> pem);

  DomainInstallerDependencies dependencies_;
  DomainInstallStore store_;
  bool busy_ = false;  // touched only on the strand
  std::optional<std::string> setupNotice_;
  std::optional<std::string> replaceNotice_;
};

std::string_view stepName(DomainInstaller::Step step);
// The sentence of a failure that is not the system's: a PierwickError's message, else what().
std::string describeFailure(std::exception_ptr error);

}  // namespace pierwick
