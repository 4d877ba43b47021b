#include "core/platform/secret_store.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/program_run.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

constexpr std::string_view service = "com.brindleworks.Pierwick.secret-store-test";
constexpr std::string_view insideSessionVariable = "PIERWICK_KEYRING_SESSION";
constexpr std::string_view noKeyringMarker = "no keyring daemon started";

bool insideKeyringSession() { return std::getenv(insideSessionVariable.data()) != nullptr; }

// Runs in a copy of this program inside a private session bus with its own keyring daemon (see
// below): libsecret keeps its first session-bus connection for the life of the process.
TEST(SecretStoreInSession, RoundTripsBytesPerAccount) {
  if (!insideKeyringSession()) {
    GTEST_SKIP() << "runs inside the private keyring session of RoundTripsUnderGnomeKeyring";
  }
  const std::string key("\x00\x01\xff binary\n", 11);
  EXPECT_EQ(SecretStore::read(service, "first"), std::nullopt);
  EXPECT_NO_THROW(SecretStore::remove(service, "first"));

  SecretStore::write(service, "first", "Pierwick Local CA key", "old");
  SecretStore::write(service, "first", "Pierwick Local CA key", key);
  SecretStore::write(service, "second", "Pierwick Local CA key", "other");
  EXPECT_EQ(SecretStore::read(service, "first"), key);
  EXPECT_EQ(SecretStore::read(service, "second"), "other");

  SecretStore::remove(service, "first");
  EXPECT_EQ(SecretStore::read(service, "first"), std::nullopt);
  EXPECT_EQ(SecretStore::read(service, "second"), "other");
}

TEST(SecretStore, RoundTripsUnderGnomeKeyring) {
  if (insideKeyringSession()) {
    GTEST_SKIP() << "the outer half of the round trip";
  }
  if (!std::filesystem::exists("/usr/bin/dbus-run-session") ||
      !std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  test::TempDir home;
  std::filesystem::create_directories(home.path() / "runtime");
  std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
  // The password creates and unlocks the login keyring, the default collection (an empty one
  // leaves it missing).
  const std::string script = std::string(
                                 "printf 'pierwick' | /usr/bin/gnome-keyring-daemon --unlock "
                                 "--components=secrets >/dev/null 2>&1 || { echo '") +
                             std::string(noKeyringMarker) +
                             "'; exit 0; }\n"
                             "exec \"$0\" --gtest_filter=SecretStoreInSession.*\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const test::ProgramRun run = test::runProgram(
      {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script, self}, home.path(),
      {{"HOME", home.path()},
       {"XDG_RUNTIME_DIR", home.path() / "runtime"},
       {"PATH", "/usr/bin:/bin"},
       {std::string(insideSessionVariable), "1"}});
  if (run.output.find(noKeyringMarker) != std::string::npos) {
    GTEST_SKIP() << "gnome-keyring-daemon did not start in a private session: " << run.output;
  }
  EXPECT_TRUE(run.succeeded()) << run.output;
  EXPECT_THAT(run.output, testing::HasSubstr("[  PASSED  ] 1 test"));
}

// Without a session bus there is no Secret Service: that is an error, never "no value".
TEST(SecretStore, NoSessionBusIsAKeyringError) {
  if (insideKeyringSession()) {
    GTEST_SKIP() << "the private session has a bus";
  }
  const std::string script = "exec \"$0\" --gtest_filter=SecretStoreWithoutBus.*\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  test::TempDir home;
  const test::ProgramRun run = test::runProgram(
      {"/bin/sh", "-c", script, self}, home.path(),
      {{"HOME", home.path()},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "none").string()},
       {std::string(insideSessionVariable), "1"}});
  EXPECT_TRUE(run.succeeded()) << run.output;
  EXPECT_THAT(run.output, testing::HasSubstr("[  PASSED  ] 1 test"));
}

TEST(SecretStoreWithoutBus, ReadThrowsKeyringError) {
  if (!insideKeyringSession()) {
    GTEST_SKIP() << "runs inside NoSessionBusIsAKeyringError";
  }
  EXPECT_THROW(SecretStore::read(service, "first"), KeyringError);
}

}  // namespace
}  // namespace pierwick
