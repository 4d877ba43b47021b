// The installer's flows over real "ca.pem" and "domains-install.json" files, a key store in
// memory and a scripted system.
#include "proxy/domain_installer.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/this_coro.hpp>

#include "core/base/sha256.h"
#include "core/base/task.h"
#include "core/platform/secret_store.h"
#include "core/testing/run_blocking.h"
#include "core/testing/temp_dir.h"
#include "domains-helper/resolver_text.h"
#include "proxy/certificate_facts.h"
#include "proxy/scripted_domain_system.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Installer = DomainInstaller;
using Step = Installer::Step;
using StepState = DomainInstallState::StepState;
using Item = DomainInstallState::Item;
using std::chrono::seconds;

constexpr std::string_view id = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string dropIn(resolverDropInPath);
const auto madeAt = std::chrono::system_clock::from_time_t(1'800'000'000);

using Progress = std::vector<std::pair<Step, Installer::StepStatus>>;

const Installer::Running running;
const Installer::Done done;
const Installer::RolledBack rolledBack;
Installer::Failed failed(std::string message) { return {std::move(message)}; }

// A key store whose saves start failing after `savesAllowed` of them.
class FlakyKeyStore final : public CAKeyStore {
public:
  explicit FlakyKeyStore(int savesAllowed) : savesAllowed_(savesAllowed) {}
  std::optional<std::string> loadKey() override { return key_; }
  void saveKey(const std::string& key) override {
    if (savesAllowed_-- <= 0) {
      throw KeyringError("the keyring is locked");
    }
    key_ = key;
  }
  void deleteKey() override { key_.reset(); }

private:
  int savesAllowed_;
  std::optional<std::string> key_;
};

// Public: the rows of the flow tables arrange the fixture through a reference to it.
class DomainInstallerTest : public testing::Test {
public:
  fs::path stateFile() const { return dir_.path() / "state" / "domains-install.json"; }
  fs::path caFile() const { return dir_.path() / "state" / "ca.pem"; }

  std::unique_ptr<Installer> installer(const asio::any_io_executor& executor) {
    DomainInstallerDependencies dependencies{system_,
                                             pool_,
                                             stateFile(),
                                             caFile(),
                                             "ann@desk",
                                             [this](const std::string&) { return keys_; },
                                             [this] { return now_; }};
    return std::make_unique<Installer>(executor, std::move(dependencies));
  }

  // One install run to its end, with its progress.
  std::pair<Installer::SetupOutcome, Progress> install() {
    Progress progress;
    Installer::SetupOutcome outcome = test::runBlocking(installOnce(progress));
    return {outcome, progress};
  }

  asio::awaitable<Installer::SetupOutcome> installOnce(Progress& progress) {
    auto domains = installer(co_await asio::this_coro::executor);
    co_return co_await domains->install(7443, 15353, startAction(), stopAction(),
                                        recorder(progress));
  }

  template <class Result>
  Result run(std::function<asio::awaitable<Result>(Installer&)> operation) {
    // Boxed: a result crossing co_spawn must be default-constructible, and a LocalCA is not.
    auto body = [this, operation]() -> asio::awaitable<std::optional<Result>> {
      auto domains = installer(co_await asio::this_coro::executor);
      co_return co_await operation(*domains);
    };
    return *test::runBlocking(body());
  }

  DomainInstallState savedState() const { return *DomainInstallStore(stateFile()).read(); }
  void saveState(const DomainInstallState& state) const {
    DomainInstallStore(stateFile()).write(state);
  }
  std::optional<std::string> caPEM() const {
    if (!fs::exists(caFile())) {
      return std::nullopt;
    }
    std::ifstream input(caFile());
    return std::string(std::istreambuf_iterator<char>(input), {});
  }
  // A CA of install `id` already in place: key stored, "ca.pem" written, trusted.
  LocalCA existingCA(bool trusted = true) {
    const LocalCA ca = LocalCA::create("ann@desk, 0f8fad5b", "test", madeAt);
    keys_->saveKey(ca.keyData());
    fs::create_directories(caFile().parent_path());
    std::ofstream(caFile()) << ca.pem();
    if (trusted) {
      system_.trusted.insert(ca.pem());
    }
    return ca;
  }

  Installer::StartAction startAction() {
    return [this]() -> asio::awaitable<void> {
      ++starts_;
      if (startFailure_) {
        throw std::runtime_error(*startFailure_);
      }
      co_return;
    };
  }
  Installer::StopAction stopAction() {
    return [this]() -> asio::awaitable<void> {
      ++stops_;
      co_return;
    };
  }
  static Installer::Progress recorder(Progress& progress) {
    return [&progress](Step step, Installer::StepStatus status) {
      progress.emplace_back(step, std::move(status));
    };
  }

  test::TempDir dir_;
  BlockingPool pool_{2};
  test::ScriptedDomainSystem system_;
  std::shared_ptr<CAKeyStore> keys_ = std::make_shared<InMemoryCAKeyStore>();
  std::chrono::system_clock::time_point now_ = madeAt;
  std::optional<std::string> startFailure_;
  int starts_ = 0;
  int stops_ = 0;
};

TEST_F(DomainInstallerTest, SetUpMakesTrustsAndRecordsACAAndTheResolver) {
  const auto [outcome, progress] = install();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().value_or("cancelled");
  EXPECT_EQ(progress, (Progress{{Step::ports, running},
                                {Step::ports, done},
                                {Step::certificate, running},
                                {Step::certificate, done},
                                {Step::resolver, running},
                                {Step::resolver, done},
                                {Step::verify, running},
                                {Step::verify, done}}));
  const DomainInstallState state = savedState();
  ASSERT_TRUE(state.isInstalled());
  const std::optional<std::string> pem = caPEM();
  ASSERT_TRUE(pem);
  const std::optional<LocalCA> ca = LocalCA::restore(*pem, *keys_->loadKey());
  ASSERT_TRUE(ca);
  EXPECT_EQ(state.ca.sha256, ca->fingerprint());
  EXPECT_EQ(readCertificateFacts(*pem)->commonName,
            "Pierwick Local CA (ann@desk, " + state.installID.substr(0, 8) + ")");
  EXPECT_EQ(system_.resolver, resolverText(state.installID, 15353));
  EXPECT_EQ(state.resolver.sha256, sha256Hex(*system_.resolver));
  EXPECT_TRUE(system_.trusted.contains(*pem));
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(stops_, 0);

  // Everything in place: a second run changes nothing and still verifies.
  system_.changes.clear();
  const auto [again, _] = install();
  EXPECT_TRUE(again.has_value());
  EXPECT_TRUE(system_.changes.empty()) << testing::PrintToString(system_.changes);
  EXPECT_EQ(savedState(), state);
}

// Each row of the set-up's failures: what the run reports, what it undoes, what it saves.
TEST_F(DomainInstallerTest, FailedSetUpReportsItsStepAndUndoesThisRunsChanges) {
  const DomainSystemError cancelled = DomainSystemError::cancelled();
  const std::string conflictForeign =
      dropIn +
      " already exists and wasn't written by Pierwick. Remove it (or move it aside) and try "
      "again.";
  struct Case {
    std::string what;
    std::function<void(DomainInstallerTest&)> arrange;
    Progress progress;  // after ports running (and done, unless ports failed)
    std::optional<std::string> message;
    Item ca;  // the hashes are checked for presence only
    Item resolver;
    int stops;
  };
  const std::vector<Case> cases = {
      {"HTTPS port taken",
       [](DomainInstallerTest& t) { t.system_.tcpHolder = "python3 (pid 7)"; },
       {{Step::ports, failed("Port 7443 is used by python3 (pid 7).")}},
       "Port 7443 is used by python3 (pid 7).",
       {},
       {},
       0},
      {"DNS port taken",
       [](DomainInstallerTest& t) { t.system_.udpInUse = true; },
       {{Step::ports, failed("UDP port 15353 (DNS) is already in use.")}},
       "UDP port 15353 (DNS) is already in use.",
       {},
       {},
       0},
      {"key store locked",
       [](DomainInstallerTest& t) {
         std::static_pointer_cast<InMemoryCAKeyStore>(t.keys_)->failLoads(
             std::make_exception_ptr(KeyringError("the keyring is locked")));
       },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate,
         failed("Pierwick couldn't read its certificate's key (the keyring is locked). Unlock "
                "the keyring or allow access, then try again.")}},
       "Pierwick couldn't read its certificate's key (the keyring is locked). Unlock the "
       "keyring or allow access, then try again.",
       {},
       {},
       0},
      {"trust prompt dismissed",
       [cancelled](DomainInstallerTest& t) {
         t.system_.addFailure = [cancelled](const std::string&) { return cancelled; };
       },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, failed("Cancelled.")},
        {Step::certificate, rolledBack}},
       std::nullopt,
       {},
       {},
       0},
      {"someone else's drop-in",
       [](DomainInstallerTest& t) { t.system_.resolver = "[Resolve]\nDNS=1.1.1.1\n"; },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, failed(conflictForeign)},
        {Step::certificate, rolledBack}},
       conflictForeign,
       {},
       {},
       0},
      {"an empty drop-in",
       [](DomainInstallerTest& t) { t.system_.resolver = ""; },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, failed(conflictForeign)},
        {Step::certificate, rolledBack}},
       conflictForeign,
       {},
       {},
       0},
      {"resolver prompt dismissed",
       [cancelled](DomainInstallerTest& t) { t.system_.writeFailure = cancelled; },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, failed("Cancelled.")},
        {Step::certificate, rolledBack}},
       std::nullopt,
       {},
       {},
       0},
      {"server doesn't start",
       [](DomainInstallerTest& t) { t.startFailure_ = "port 7443: Address already in use"; },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, done},
        {Step::verify, running},
        {Step::verify,
         failed("Pierwick couldn't start its local server: port 7443: Address already in use")},
        {Step::resolver, rolledBack},
        {Step::certificate, rolledBack}},
       "Pierwick couldn't start its local server: port 7443: Address already in use",
       {},
       {},
       0},
      {"check host doesn't resolve",
       [](DomainInstallerTest& t) { t.system_.resolves = false; },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, done},
        {Step::verify, running},
        {Step::verify,
         failed("pierwick--check.test doesn't resolve to this computer. Check " + dropIn + ".")},
        {Step::resolver, rolledBack},
        {Step::certificate, rolledBack}},
       "pierwick--check.test doesn't resolve to this computer. Check " + dropIn + ".",
       {},
       {},
       1},
      {"HTTPS check fails, resolver removal refused",
       [cancelled](DomainInstallerTest& t) {
         t.system_.answersHTTPS = false;
         t.system_.removeResolverFailure = cancelled;
       },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, done},
        {Step::verify, running},
        {Step::verify, failed("The HTTPS check failed: the certificate may not be trusted yet.")},
        {Step::certificate, rolledBack}},
       "The HTTPS check failed: the certificate may not be trusted yet.",
       {},
       {StepState::installed, "hash"},
       1},
      {"HTTPS check fails, trust removal refused",
       [cancelled](DomainInstallerTest& t) {
         t.system_.answersHTTPS = false;
         t.system_.removeTrustFailure = [cancelled](const std::string&) { return cancelled; };
       },
       {{Step::ports, done},
        {Step::certificate, running},
        {Step::certificate, done},
        {Step::resolver, running},
        {Step::resolver, done},
        {Step::verify, running},
        {Step::verify, failed("The HTTPS check failed: the certificate may not be trusted yet.")},
        {Step::resolver, rolledBack}},
       "The HTTPS check failed: the certificate may not be trusted yet.",
       {StepState::installed, "hash"},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DomainInstallerTest& fixture = *this;
    fixture.system_ = {};
    fixture.keys_ = std::make_shared<InMemoryCAKeyStore>();
    fixture.startFailure_.reset();
    fixture.stops_ = 0;
    fs::remove_all(caFile().parent_path());
    c.arrange(fixture);

    const auto [outcome, progress] = install();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.message);
    Progress expected = {{Step::ports, running}};
    expected.insert(expected.end(), c.progress.begin(), c.progress.end());
    EXPECT_EQ(progress, expected);
    const DomainInstallState state = savedState();
    EXPECT_EQ(state.installID.size(), 36u);
    EXPECT_EQ(state.ca.state, c.ca.state);
    EXPECT_EQ(state.ca.sha256.has_value(), c.ca.sha256.has_value());
    EXPECT_EQ(state.resolver.state, c.resolver.state);
    EXPECT_EQ(state.resolver.sha256.has_value(), c.resolver.sha256.has_value());
    EXPECT_EQ(caPEM().has_value(), c.ca.state == StepState::installed);
    std::static_pointer_cast<InMemoryCAKeyStore>(keys_)->failLoads(nullptr);
    EXPECT_EQ(keys_->loadKey().has_value(), c.ca.state == StepState::installed);
    EXPECT_EQ(stops_, c.stops);
  }
}

TEST_F(DomainInstallerTest, ResolverOfThisInstallIsReplacedOnlyWhileItsHashMatches) {
  const std::string ownOtherPort = resolverText(id, 5353);
  struct Case {
    std::string what;
    std::string file;
    std::optional<std::string> savedHash;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"written by this install for another port", ownOtherPort, sha256Hex(ownOtherPort), true},
      {"edited after it was written", ownOtherPort + "# mine\n", sha256Hex(ownOtherPort), false},
      {"no hash recorded", ownOtherPort, std::nullopt, false},
      {"another install's text", resolverText("7c9e6679-7425-40de-944b-e07fc1f90ae7", 15353),
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    keys_ = std::make_shared<InMemoryCAKeyStore>();
    fs::remove_all(caFile().parent_path());
    existingCA();
    saveState({std::string(id), {}, {StepState::installed, c.savedHash}});
    system_.resolver = c.file;

    const auto [outcome, progress] = install();
    EXPECT_EQ(outcome.has_value(), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(system_.resolver, resolverText(id, 15353));
    } else {
      EXPECT_EQ(system_.resolver, c.file);
      EXPECT_EQ(outcome.error(),
                dropIn +
                    " was changed outside Pierwick, so setup won't overwrite it. Remove it "
                    "(or move it aside) and try again.");
      // The CA existed and was trusted before this run: it stays.
      EXPECT_EQ(savedState().ca.state, StepState::installed);
    }
  }
}

TEST_F(DomainInstallerTest, OldTrustedCertificateWithoutKeyIsUntrustedFirstOrNoted) {
  for (const bool removalRefused : {false, true}) {
    SCOPED_TRACE(removalRefused);
    system_ = {};
    keys_ = std::make_shared<InMemoryCAKeyStore>();
    const LocalCA old = existingCA();
    keys_->deleteKey();  // the state file and the key of the old install are lost
    if (removalRefused) {
      system_.removeTrustFailure = [](const std::string&) {
        return DomainSystemError::cancelled();
      };
    }
    std::optional<std::string> notice;
    auto body = [this, &notice]() -> asio::awaitable<Installer::SetupOutcome> {
      Progress ignored;
      auto domains = installer(co_await asio::this_coro::executor);
      auto outcome =
          co_await domains->install(7443, 15353, startAction(), stopAction(), recorder(ignored));
      notice = co_await domains->setupNotice();
      co_return outcome;
    };
    EXPECT_TRUE(test::runBlocking(body()).has_value());
    EXPECT_EQ(system_.trusted.contains(old.pem()), removalRefused);
    EXPECT_NE(caPEM(), old.pem());
    EXPECT_EQ(notice.has_value(), removalRefused);
    if (notice) {
      EXPECT_EQ(*notice,
                "Pierwick's old certificate is still trusted. Remove \u201cPierwick Local CA "
                "\u2026\u201d from this computer's trusted certificates if you don't need it.");
    }
  }
}

TEST_F(DomainInstallerTest, RemovalUndoesTheSetUpAndLeavesHandEditedFilesWithANotice) {
  const DomainSystemError cancelled = DomainSystemError::cancelled();
  struct Case {
    std::string what;
    std::function<void(DomainInstallerTest&)> arrange;
    std::expected<std::vector<std::string>, DomainSystemError> result;
    bool resolverLeft;
    bool trustLeft;
    std::optional<Item> stateAfter;  // the saved items; nothing when the file is gone
  };
  const std::vector<Case> cases = {
      {"completed", [](DomainInstallerTest&) {}, std::vector<std::string>{}, false, false,
       std::nullopt},
      {"resolver edited by hand", [](DomainInstallerTest& t) { *t.system_.resolver += "# mine\n"; },
       std::vector<std::string>{dropIn +
                                " was changed outside Pierwick, so it was left in place. Remove "
                                "it yourself if you don't need it."},
       true, false, std::nullopt},
      {"resolver prompt dismissed",
       [cancelled](DomainInstallerTest& t) { t.system_.removeResolverFailure = cancelled; },
       std::unexpected(cancelled), true, true, Item{StepState::installed, "hash"}},
      {"resolver still there",
       [](DomainInstallerTest& t) { t.system_.resolverSurvivesRemoval = true; },
       std::unexpected(DomainSystemError::failed(dropIn + " is still there.")), true, true,
       Item{StepState::installed, "hash"}},
      {"trust prompt dismissed",
       [cancelled](DomainInstallerTest& t) {
         t.system_.removeTrustFailure = [cancelled](const std::string&) { return cancelled; };
       },
       std::unexpected(cancelled), false, true, Item{StepState::absent, std::nullopt}},
      {"ca.pem deleted by hand", [](DomainInstallerTest& t) { fs::remove(t.caFile()); },
       std::vector<std::string>{
           "Pierwick couldn't stop trusting its certificate because ca.pem is missing. If "
           "\u201cPierwick Local CA \u2026\u201d is among this computer's trusted certificates, "
           "remove it."},
       false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    keys_ = std::make_shared<InMemoryCAKeyStore>();
    fs::remove_all(caFile().parent_path());
    ASSERT_TRUE(install().first.has_value());
    const std::string pem = *caPEM();
    c.arrange(*this);

    const auto result = run<std::expected<std::vector<std::string>, DomainSystemError>>(
        [](Installer& domains) { return domains.remove(); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(system_.resolver.has_value(), c.resolverLeft);
    EXPECT_EQ(system_.trusted.contains(pem), c.trustLeft);
    if (!c.stateAfter) {
      EXPECT_FALSE(fs::exists(stateFile()));
      EXPECT_FALSE(fs::exists(caFile()));
      EXPECT_FALSE(keys_->loadKey());
      continue;
    }
    const DomainInstallState state = savedState();
    EXPECT_EQ(state.resolver.state, c.stateAfter->state);
    EXPECT_EQ(state.ca.state, StepState::installed);
    EXPECT_EQ(state.isInterrupted(), c.stateAfter->state == StepState::absent);
    EXPECT_TRUE(keys_->loadKey());
  }
}

TEST_F(DomainInstallerTest, RemovingWhatWasNeverSetUpSucceedsQuietly) {
  const auto result = run<std::expected<std::vector<std::string>, DomainSystemError>>(
      [](Installer& domains) { return domains.remove(); });
  EXPECT_EQ(result, (std::vector<std::string>{}));
  EXPECT_TRUE(system_.changes.empty());
  EXPECT_FALSE(fs::exists(stateFile()));
}

TEST_F(DomainInstallerTest, SelfCheckReportsTheResolverThenTheCertificate) {
  ASSERT_TRUE(install().first.has_value());
  using Issues = std::vector<Installer::SelfCheckIssue>;
  const auto check = [this](int port) {
    return run<Issues>([port](Installer& domains) { return domains.selfCheck(port); });
  };
  EXPECT_EQ(check(15353), Issues{});
  EXPECT_EQ(check(5353), Issues{Installer::ResolverChanged{}});

  const LocalCA ca = *LocalCA::restore(*caPEM(), *keys_->loadKey());
  system_.resolver.reset();
  now_ = ca.expires() + seconds(86'400);
  EXPECT_EQ(check(15353),
            (Issues{Installer::ResolverMissing{}, CAHealth(CAHealthCase::Expiring{ca.expires()})}));
  system_.trusted.clear();
  EXPECT_EQ(check(15353),
            (Issues{Installer::ResolverMissing{}, CAHealth(CAHealthCase::Untrusted{})}));
}

TEST_F(DomainInstallerTest, CAHealthFollowsTheKeyTheFileAndTheTrust) {
  const auto health = [this](std::chrono::system_clock::time_point now) {
    return run<CAHealth>([now](Installer& domains) { return domains.caHealth(now); });
  };
  auto& memoryKeys = static_cast<InMemoryCAKeyStore&>(*keys_);
  memoryKeys.failLoads(std::make_exception_ptr(KeyringError("locked")));
  EXPECT_EQ(health(madeAt), CAHealth(CAHealthCase::Missing{}));
  memoryKeys.failLoads(nullptr);
  saveState({std::string(id), {}, {}});
  const LocalCA ca = existingCA();
  const auto end = ca.expires();
  EXPECT_EQ(health(end - seconds(89 * 86'400)), CAHealth(CAHealthCase::Expiring{end}));
  EXPECT_EQ(health(end - seconds(91 * 86'400)), CAHealth(CAHealthCase::Healthy{end}));
  memoryKeys.failLoads(std::make_exception_ptr(KeyringError("locked")));
  EXPECT_EQ(health(madeAt), CAHealth(CAHealthCase::KeyInaccessible{"locked"}));
}

TEST_F(DomainInstallerTest, TrustingAgainNeedsCAPem) {
  using Result = std::expected<void, DomainSystemError>;
  const auto trust = [this] {
    return run<Result>([](Installer& domains) { return domains.trustCertificate(); });
  };
  EXPECT_EQ(trust(),
            Result(std::unexpected(DomainSystemError::failed("There's no certificate to trust."))));
  EXPECT_TRUE(system_.changes.empty());
  const LocalCA ca = existingCA(false);
  EXPECT_EQ(trust(), Result());
  EXPECT_TRUE(system_.trusted.contains(ca.pem()));
}

TEST_F(DomainInstallerTest, ReplacementTrustsANewCAOrPutsTheOldOneBack) {
  using Result = std::expected<LocalCA, DomainSystemError>;
  const auto replace = [this] {
    return run<Result>([](Installer& domains) { return domains.replaceCertificate(); });
  };
  const auto notice = [this] {
    return run<std::optional<std::string>>(
        [](Installer& domains) -> asio::awaitable<std::optional<std::string>> {
          co_await domains.replaceCertificate();
          co_return co_await domains.replaceNotice();
        });
  };
  saveState({std::string(id), {StepState::installed, "old"}, {}});
  const LocalCA old = existingCA();

  // The new trust refused: the old key, ca.pem and record are back.
  system_.addFailure = [](const std::string&) { return DomainSystemError::cancelled(); };
  const Result refused = replace();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DomainSystemError::cancelled());
  EXPECT_EQ(caPEM(), old.pem());
  EXPECT_EQ(keys_->loadKey(), old.keyData());
  EXPECT_EQ(savedState().ca, (Item{StepState::installed, "old"}));

  // Only the old trust's removal refused: replaced, with a notice.
  system_.addFailure = nullptr;
  system_.removeTrustFailure = [&old](const std::string& pem) -> std::optional<DomainSystemError> {
    if (pem == old.pem()) {
      return DomainSystemError::cancelled();
    }
    return std::nullopt;
  };
  EXPECT_EQ(notice(),
            "The old Pierwick certificate is still trusted; remove \u201cPierwick Local "
            "CA \u2026\u201d from this computer's trusted certificates.");
  const std::string newPEM = *caPEM();
  EXPECT_NE(newPEM, old.pem());
  EXPECT_TRUE(system_.trusted.contains(newPEM));
  EXPECT_EQ(savedState().ca, (Item{StepState::installed,
                                   LocalCA::restore(newPEM, *keys_->loadKey())->fingerprint()}));

  // Unreadable old key: nothing changes.
  static_cast<InMemoryCAKeyStore&>(*keys_).failLoads(
      std::make_exception_ptr(KeyringError("locked")));
  const Result locked = replace();
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), DomainSystemError::failed(
                                "Pierwick couldn't read its certificate's key. Unlock the keyring "
                                "or allow access, then try again."));
  EXPECT_EQ(caPEM(), newPEM);
}

// The roll-back must not leave a trusted ca.pem without its key: when putting the old key back
// fails twice, the message says so.
TEST_F(DomainInstallerTest, ReplacementSaysWhenTheOldCertificateCannotBeRestored) {
  saveState({std::string(id), {StepState::installed, "old"}, {}});
  const LocalCA old = existingCA();
  keys_ = std::make_shared<FlakyKeyStore>(2);
  keys_->saveKey(old.keyData());
  system_.addFailure = [](const std::string&) {
    return DomainSystemError::failed("certutil: SEC_ERROR_BAD_DATABASE");
  };
  const auto result = run<std::expected<LocalCA, DomainSystemError>>(
      [](Installer& domains) { return domains.replaceCertificate(); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "certutil: SEC_ERROR_BAD_DATABASE The old certificate could not be restored: the "
            "keyring is locked.");
}

// While one changing operation waits at a prompt, the others are refused at once and the
// queries answer from the state saved so far.
TEST_F(DomainInstallerTest, SecondOperationDuringAHeldPromptIsRefused) {
  system_.holdWrite = true;
  auto body = [this]() -> asio::awaitable<void> {
    auto domains = installer(co_await asio::this_coro::executor);
    Progress progress;
    auto first = [&]() -> asio::awaitable<Installer::SetupOutcome> {
      co_return co_await domains->install(7443, 15353, startAction(), stopAction(),
                                          recorder(progress));
    };
    Task<Installer::SetupOutcome> setup(co_await asio::this_coro::executor, first());
    co_await system_.reachedWrite.wait();

    Progress none;
    const auto second =
        co_await domains->install(7443, 15353, startAction(), stopAction(), recorder(none));
    EXPECT_EQ(second, Installer::SetupOutcome(std::unexpected(
                          std::optional<std::string>(std::string(Installer::busyMessage)))));
    EXPECT_TRUE(none.empty());
    const DomainSystemError busy = DomainSystemError::failed(std::string(Installer::busyMessage));
    EXPECT_EQ((co_await domains->remove()).error(), busy);
    EXPECT_EQ((co_await domains->trustCertificate()).error(), busy);
    EXPECT_EQ((co_await domains->replaceCertificate()).error(), busy);
    const auto issues = co_await domains->selfCheck(15353);
    EXPECT_EQ(issues.size(), 1u);
    const DomainInstallState state = co_await domains->state();
    EXPECT_EQ(state.resolver.state, StepState::installing);
    const std::optional<LocalCA> ca = co_await domains->currentCA();
    EXPECT_TRUE(ca);

    system_.releaseWrite.resolve();
    const auto outcome = co_await setup.result();
    EXPECT_TRUE(outcome.has_value());
  };
  test::runBlocking(body());
  EXPECT_TRUE(savedState().isInstalled());
}

}  // namespace
}  // namespace pierwick
