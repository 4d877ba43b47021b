// DomainInstaller::install: the one-time set-up of local domains. Four steps in order (ports,
// certificate, resolver, verify), each reported as it runs; the record in
// "domains-install.json" is saved before or right after each change, and a failing step takes
// back what this run put in place (trust, a new CA, the drop-in) where the system lets it.
#include "proxy/domain_installer.h"

#include <fmt/format.h>

#include "core/base/logger.h"
#include "core/base/pierwick_error.h"
#include "core/base/sha256.h"
#include "core/config/domain_naming.h"
#include "domains-helper/resolver_text.h"
#include "proxy/resolver_ownership.h"

namespace pierwick {
namespace {

const Logger logger("domains");

using Step = DomainInstaller::Step;
using StepState = DomainInstallState::StepState;

std::string resolverConflict(std::string_view why) {
  return std::string(resolverDropInPath) + std::string(why);
}

}  // namespace

struct DomainInstaller::SetupRun {
  int httpsPort = 0;
  int dnsPort = 0;
  StartAction start;
  StopAction stop;
  Progress progress;
  DomainInstallState state;
  bool createdCA = false;   // a new CA's key is saved and "ca.pem" written
  bool addedTrust = false;  // the CA was untrusted and this run trusted it
  bool wroteResolver = false;
  DomainInstallState::Item loadedResolver;
  bool resolverExisted = false;
};

namespace {

// A step's failure from the error that ended it.
std::pair<std::string, std::optional<std::string>> failureParts(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const DomainSystemError& failure) {
    if (failure.kind() == DomainSystemError::Kind::cancelled) {
      return {failure.message(), std::nullopt};
    }
    return {failure.message(), failure.message()};
  } catch (...) {
    const std::string text = describeFailure(std::current_exception());
    return {text, text};
  }
}

}  // namespace

asio::awaitable<DomainInstaller::SetupOutcome> DomainInstaller::install(int httpsPort, int dnsPort,
                                                                        StartAction start,
                                                                        StopAction stop,
                                                                        Progress progress) {
  co_return co_await onStrand(
      installOnStrand(httpsPort, dnsPort, std::move(start), std::move(stop), std::move(progress)));
}

asio::awaitable<DomainInstaller::SetupOutcome> DomainInstaller::installOnStrand(
    int httpsPort, int dnsPort, StartAction start, StopAction stop, Progress progress) {
  if (busy_) {
    co_return std::unexpected(std::optional<std::string>(busyMessage));
  }
  busy_ = true;
  setupNotice_.reset();
  const BusyReset busyReset{busy_};

  SetupRun run;
  run.httpsPort = httpsPort;
  run.dnsPort = dnsPort;
  run.start = std::move(start);
  run.stop = std::move(stop);
  run.progress = std::move(progress);
  run.state = co_await loadState();

  std::optional<StepFailure> failure;
  run.progress(Step::ports, Running{});
  std::optional<std::string> portMessage;
  const std::optional<std::string> holder = co_await dependencies_.system.portHolder(httpsPort);
  if (holder) {
    portMessage = fmt::format("Port {} is used by {}.", httpsPort, *holder);
  } else if (co_await dependencies_.system.udpPortInUse(dnsPort)) {
    portMessage = fmt::format("UDP port {} (DNS) is already in use.", dnsPort);
  }
  if (portMessage) {
    run.progress(Step::ports, Failed{*portMessage});
    failure = StepFailure{*portMessage, *portMessage};
  } else {
    run.progress(Step::ports, Done{});
    failure = co_await certificateStep(run);
  }
  if (!failure) {
    failure = co_await resolverStep(run);
  }
  if (!failure) {
    failure = co_await verifyStep(run);
  }
  if (!failure) {
    co_return SetupOutcome();
  }
  co_await trySaveState(run.state);
  co_return std::unexpected(failure->message);
}

asio::awaitable<std::optional<DomainInstaller::StepFailure>> DomainInstaller::certificateStep(
    SetupRun& run) {
  run.progress(Step::certificate, Running{});
  const std::string installID = run.state.installID;
  CARead read = co_await readCAOf(installID);
  if (!read) {
    const std::string message = "Pierwick couldn't read its certificate's key (" + read.error() +
                                "). Unlock the keyring or allow access, then try again.";
    run.progress(Step::certificate, Failed{message});
    co_return StepFailure{message, message};
  }
  std::optional<LocalCA> ca = std::move(*read);
  std::exception_ptr error;
  if (!ca) {
    // An old certificate of a lost install would stay trusted with no key to go with it.
    const std::optional<std::string> oldPEM = co_await readCAFile();
    bool oldTrusted = false;
    if (oldPEM) {
      oldTrusted = co_await dependencies_.system.isCertificateTrusted(*oldPEM);
    }
    if (oldTrusted && !co_await untrustOldCertificate(*oldPEM)) {
      setupNotice_ =
          "Pierwick's old certificate is still trusted. Remove \u201cPierwick Local CA "
          "\u2026\u201d from this computer's trusted certificates if you don't need it.";
    }
    try {
      ca = co_await createCA(installID);
      co_await saveKey(installID, ca->keyData());
      co_await writeCAFile(ca->pem());
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      const auto [shown, message] = failureParts(error);
      run.progress(Step::certificate, Failed{shown});
      co_return StepFailure{shown, message};
    }
    run.createdCA = true;
  }

  const std::string pem = ca->pem();
  run.state.ca = {StepState::installing, ca->fingerprint()};
  try {
    co_await saveState(run.state);
    if (!co_await dependencies_.system.isCertificateTrusted(pem)) {
      co_await dependencies_.system.addTrustedCertificate(pem);
      run.addedTrust = true;
    }
    run.state.ca.state = StepState::installed;
    co_await saveState(run.state);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const auto [shown, message] = failureParts(error);
    run.progress(Step::certificate, Failed{shown});
    co_await undoCertificate(run);
    co_return StepFailure{shown, message};
  }
  run.progress(Step::certificate, Done{});
  co_return std::nullopt;
}

asio::awaitable<std::optional<DomainInstaller::StepFailure>> DomainInstaller::resolverStep(
    SetupRun& run) {
  run.progress(Step::resolver, Running{});
  const std::string expected = resolverText(run.state.installID, run.dnsPort);
  const std::optional<std::string> present = co_await dependencies_.system.readResolver();
  run.loadedResolver = run.state.resolver;
  run.resolverExisted = present.has_value();

  std::optional<std::string> conflict;
  if (!present || isOtherInstallResolver(*present, run.state.installID)) {
    co_return co_await writeResolverFile(run);
  }
  if (*present == expected) {
    run.state.resolver = {StepState::installed, sha256Hex(expected)};
    co_await trySaveState(run.state);
    run.progress(Step::resolver, Done{});
    co_return std::nullopt;
  }
  if (firstLine(*present) == std::string(resolverHeaderPrefix) + run.state.installID) {
    if (run.loadedResolver.sha256 && sha256Hex(*present) == *run.loadedResolver.sha256) {
      co_return co_await writeResolverFile(run);
    }
    conflict = resolverConflict(
        " was changed outside Pierwick, so setup won't overwrite it. Remove it (or move it "
        "aside) and try again.");
  } else {
    conflict = resolverConflict(
        " already exists and wasn't written by Pierwick. Remove it (or move it aside) and try "
        "again.");
  }
  run.progress(Step::resolver, Failed{*conflict});
  co_await undoCertificate(run);
  co_return StepFailure{*conflict, *conflict};
}

asio::awaitable<std::optional<DomainInstaller::StepFailure>> DomainInstaller::writeResolverFile(
    SetupRun& run) {
  const std::string hash = sha256Hex(resolverText(run.state.installID, run.dnsPort));
  run.state.resolver = {StepState::installing, hash};
  std::exception_ptr error;
  try {
    co_await saveState(run.state);
    co_await dependencies_.system.writeResolver(run.state.installID, run.dnsPort);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const auto [shown, message] = failureParts(error);
    run.progress(Step::resolver, Failed{shown});
    run.state.resolver = run.resolverExisted ? run.loadedResolver : DomainInstallState::Item{};
    co_await undoCertificate(run);
    co_return StepFailure{shown, message};
  }
  run.wroteResolver = true;
  run.state.resolver = {StepState::installed, hash};
  co_await trySaveState(run.state);
  run.progress(Step::resolver, Done{});
  co_return std::nullopt;
}

asio::awaitable<std::optional<DomainInstaller::StepFailure>> DomainInstaller::verifyStep(
    SetupRun& run) {
  run.progress(Step::verify, Running{});
  std::exception_ptr error;
  try {
    co_await run.start();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const std::string message =
        "Pierwick couldn't start its local server: " + describeFailure(error);
    run.progress(Step::verify, Failed{message});
    co_await undoResolver(run);
    co_await undoCertificate(run);
    co_return StepFailure{message, message};
  }
  std::optional<std::string> message;
  const std::string host(DomainNaming::checkHostName);
  if (!co_await dependencies_.system.resolvesToLoopback(host)) {
    message =
        host + " doesn't resolve to this computer. Check " + std::string(resolverDropInPath) + ".";
  } else {
    const std::string url =
        fmt::format("https://{}:{}/.pierwick/status", DomainNaming::checkHostName, run.httpsPort);
    if (!co_await dependencies_.system.checkHTTPS(url)) {
      message = "The HTTPS check failed: the certificate may not be trusted yet.";
    }
  }
  if (!message) {
    run.progress(Step::verify, Done{});
    co_return std::nullopt;
  }
  run.progress(Step::verify, Failed{*message});
  co_await run.stop();
  co_await undoResolver(run);
  co_await undoCertificate(run);
  co_return StepFailure{*message, *message};
}

asio::awaitable<void> DomainInstaller::undoResolver(SetupRun& run) {
  if (!run.wroteResolver) {
    co_return;
  }
  std::exception_ptr error;
  try {
    co_await dependencies_.system.removeResolver();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    logger.error("the resolver drop-in stays after a failed set-up: {}", describeFailure(error));
    co_return;
  }
  run.state.resolver = {};
  run.progress(Step::resolver, RolledBack{});
}

asio::awaitable<void> DomainInstaller::undoCertificate(SetupRun& run) {
  if (run.addedTrust) {
    const std::optional<std::string> pem = co_await readCAFile();
    if (pem) {
      std::exception_ptr error;
      try {
        co_await dependencies_.system.removeTrustedCertificate(*pem);
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        logger.error("the certificate stays trusted after a failed set-up: {}",
                     describeFailure(error));
        run.state.ca.state = StepState::installed;
        co_return;
      }
      if (!run.createdCA) {
        run.state.ca.state = StepState::absent;
        co_return;
      }
    }
  }
  if (!run.createdCA) {
    co_return;
  }
  std::exception_ptr error;
  try {
    co_await deleteKey(run.state.installID);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    logger.error("the new certificate's key stays in the keyring: {}", describeFailure(error));
  }
  co_await deleteCAFile();
  run.state.ca = {};
  run.progress(Step::certificate, RolledBack{});
}

}  // namespace pierwick
