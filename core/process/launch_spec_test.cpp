// Tests of resolving a service's launch: working folder, layered environment, env files (read
// strictly beneath a sandboxed app's folder), and the resolved launch's equality and JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/pierwick_error.h"
#include "core/process/launch_spec.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

class LaunchSpecResolverTest : public ::testing::Test {
protected:
  LaunchSpecResolverTest() {
    project_ = std::filesystem::canonical(folder_.path()) / "app";
    std::filesystem::create_directories(project_ / "web");
    context_.appID = AppID::random();
    context_.projectDirectory = project_;
    context_.baseEnvironment = {{"SHELL", "/bin/bash"}, {"TERM", "dumb"}, {"HOME", "/root"}};
    context_.service.name = "web";
    context_.service.command = "npm start";
  }
  void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path) << text;
  }
  PierwickError failure() {
    try {
      LaunchSpecResolver::resolve(context_);
    } catch (const PierwickError& error) {
      return error;
    }
    ADD_FAILURE() << "resolved";
    return PierwickError(PierwickError::Code::busy, "");
  }

  test::TempDir folder_;
  std::filesystem::path project_;
  LaunchContext context_;
};

TEST_F(LaunchSpecResolverTest, ResolvesTheWorkingFolder) {
  EXPECT_EQ(LaunchSpecResolver::resolve(context_).cwd, project_.string());
  context_.service.cwd = "/tmp";
  EXPECT_EQ(LaunchSpecResolver::resolve(context_).cwd, "/tmp");
  context_.service.cwd = "web/./../..";
  EXPECT_EQ(LaunchSpecResolver::resolve(context_).cwd, project_.parent_path().string());

  write(project_ / "file", "x");
  context_.service.cwd = "file";
  const PierwickError error = failure();
  EXPECT_EQ(error.message(),
            "working directory file does not exist (" + (project_ / "file").string() + ")");
  EXPECT_EQ(error.details().at("cwd"), (project_ / "file").string());
  EXPECT_EQ(error.details().at("service"), "web");
}

// A sandboxed service's working folder must lie in its app's folder, also through a link: the
// helper would otherwise start it holding a closed place open (the session bus's folder).
TEST_F(LaunchSpecResolverTest, KeepsASandboxedServiceInItsAppsFolder) {
  std::filesystem::create_directory_symlink(folder_.path(), project_ / "up");
  context_.sandbox = SandboxSpec{context_.appID, "/state/run.sb", ""};
  for (const std::string inside : {"", "web", "web/.."}) {
    context_.service.cwd = inside;
    EXPECT_NO_THROW(LaunchSpecResolver::resolve(context_)) << inside;
  }
  for (const std::string outside : {"/tmp", "..", "up", "/run"}) {
    SCOPED_TRACE(outside);
    context_.service.cwd = outside;
    const PierwickError error = failure();
    EXPECT_EQ(error.message(), "working directory " + outside +
                                   " is outside the app's folder; a sandboxed service runs only "
                                   "in its own places");
    EXPECT_EQ(error.details().at("service"), "web");
  }
}

TEST_F(LaunchSpecResolverTest, LayersTheEnvironment) {
  write(project_ / "app.env", "SHARED=app-file\nAPP_ONLY=1\n");
  write(project_ / "web.env", "SHARED=service-file\nSHARED=later-line\n");
  context_.app.envFile = "app.env";
  context_.app.env = {{"SHARED", "app-env"}};
  context_.service.envFile = project_.string() + "/web.env";
  context_.pierwickEnvironment = {{"PORT", "3000"}, {"PIERWICK_SERVICE", "computed"}};

  ResolvedLaunchSpec spec = LaunchSpecResolver::resolve(context_);
  EXPECT_EQ(spec.env.at("TERM"), "xterm-256color");  // not the base environment's
  EXPECT_EQ(spec.env.at("HOME"), "/root");
  EXPECT_EQ(spec.env.at("PIERWICK_APP"), context_.appID.description());
  EXPECT_EQ(spec.env.at("PIERWICK_SERVICE"), "computed");
  EXPECT_EQ(spec.env.at("PORT"), "3000");
  EXPECT_EQ(spec.env.at("APP_ONLY"), "1");
  EXPECT_EQ(spec.env.at("SHARED"), "later-line");
  EXPECT_EQ(spec.argv, (std::vector<std::string>{"/bin/bash", "-l", "-i", "-c", "exec npm start"}));
  EXPECT_FALSE(spec.listenerOwnership);

  context_.service.env = {{"SHARED", "service-env"}, {"TERM", "vt100"}, {"PIERWICK_WORKTREE", "1"}};
  spec = LaunchSpecResolver::resolve(context_);
  EXPECT_EQ(spec.env.at("SHARED"), "service-env");
  EXPECT_EQ(spec.env.at("TERM"), "vt100");
  EXPECT_FALSE(spec.listenerOwnership);  // only Pierwick's own variables mark a worktree

  context_.pierwickEnvironment["PIERWICK_WORKTREE"] = "";
  EXPECT_EQ(LaunchSpecResolver::resolve(context_).listenerOwnership, true);

  context_.service.envFile = "missing.env";
  EXPECT_EQ(failure().message(),
            "env_file missing.env not found (" + (project_ / "missing.env").string() + ")");
}

TEST_F(LaunchSpecResolverTest, ReadsASandboxedAppsEnvFilesOnlyFromItsFolder) {
  const std::filesystem::path outside = folder_.path() / "secret.env";
  write(outside, "TOKEN=stolen\n");
  std::filesystem::create_symlink(outside, project_ / "link.env");
  write(project_ / "inside.env", "GOOD=1\n");

  // Without a sandbox both are read.
  EXPECT_EQ(LaunchSpecResolver::readEnvFiles("link.env", context_).at("TOKEN"), "stolen");
  context_.sandbox = SandboxSpec{context_.appID, "/state/run.sb", ""};
  EXPECT_EQ(
      LaunchSpecResolver::readEnvFiles((project_ / "inside.env").string(), context_).at("GOOD"),
      "1");
  try {
    LaunchSpecResolver::readEnvFiles("link.env", context_);
    ADD_FAILURE();
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.message(),
              "env_file link.env is outside the app's folder; Pierwick doesn't read it");
    EXPECT_EQ(error.details().at("env_file"), (project_ / "link.env").string());
  }
  // A folder of links inside: still beneath, and read through the kernel's check.
  std::filesystem::create_directory_symlink(project_ / "web", project_ / "alias");
  write(project_ / "web" / "deep.env", "DEEP=1\n");
  EXPECT_EQ(LaunchSpecResolver::readEnvFiles("alias/deep.env", context_).at("DEEP"), "1");
}

// The message of readEnvFiles' failure, or nothing when it read the file. Opening a pipe for
// reading waits for a writer: while the read is under way, writers come and go at once, so a
// reader that waits is let through to an empty file instead of hanging the test.
std::optional<std::string> envFileFailure(const std::string& configured,
                                          const LaunchContext& context,
                                          const std::filesystem::path& pipe) {
  std::atomic<bool> done = false;
  std::optional<std::string> failure;
  std::thread reader([&] {
    try {
      LaunchSpecResolver::readEnvFiles(configured, context);
    } catch (const PierwickError& error) {
      failure = error.message();
    }
    done = true;
  });
  while (!done) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      ::close(writer);
    }
  }
  reader.join();
  return failure;
}

// Env files come with downloaded projects: a pipe in a file's place must not hold the start up,
// and a huge file must not be read whole, with or without a sandbox.
TEST_F(LaunchSpecResolverTest, AnEnvFileThatIsAPipeOrHugeFailsAtOnce) {
  const std::filesystem::path pipe = project_ / "pipe.env";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  write(project_ / "huge.env", "A=" + std::string(1024 * 1024, 'x') + "\n");
  for (const bool sandboxed : {false, true}) {
    SCOPED_TRACE(sandboxed ? "sandboxed" : "not sandboxed");
    if (sandboxed) {
      context_.sandbox = SandboxSpec{context_.appID, "/state/run.sb", ""};
    }
    EXPECT_EQ(envFileFailure("pipe.env", context_, pipe),
              "env_file pipe.env not found (" + pipe.string() + ")");
    EXPECT_EQ(envFileFailure("huge.env", context_, pipe),
              "env_file huge.env is larger than 1 MiB (" + (project_ / "huge.env").string() + ")");
  }
}

TEST(EnvFile, ParsesLinesAsDocumented) {
  const std::string text =
      "# comment\n"
      "PLAIN=value # trailing comment\n"
      "HASH=a#b\n"
      "DOUBLE=\"quoted\" # comment\n"
      "SINGLE='$HOME \\n'\n"
      "ESCAPED=\"a\\nb\\\"c\\\\\"\n"
      "EMPTY=\n"
      "export EXPORTED = yes \n"
      "1BAD=x\n"
      "BAD-KEY=x\n"
      "no equals here\n"
      "UNCLOSED=\"open # not a comment\n"
      "\n";
  const Environment expected = {
      {"PLAIN", "value"},       {"HASH", "a#b"}, {"DOUBLE", "quoted"}, {"SINGLE", "$HOME \\n"},
      {"ESCAPED", "a\nb\"c\\"}, {"EMPTY", ""},   {"EXPORTED", "yes"},  {"UNCLOSED", "\"open"},
  };
  EXPECT_EQ(LaunchSpecResolver::parseEnvFile(text), expected);
  std::string crlf;
  for (const char c : text) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  EXPECT_EQ(LaunchSpecResolver::parseEnvFile(crlf), expected);
}

TEST_F(LaunchSpecResolverTest, SpecsCompareAndCodeWholly) {
  context_.pierwickRevision = "r1";
  const ResolvedLaunchSpec first = LaunchSpecResolver::resolve(context_);
  EXPECT_EQ(LaunchSpecResolver::resolve(context_), first);
  context_.pierwickRevision = "r2";
  EXPECT_NE(LaunchSpecResolver::resolve(context_), first);

  const json encoded = first;
  EXPECT_FALSE(encoded.contains("notice"));
  EXPECT_EQ(encoded.get<ResolvedLaunchSpec>(), first);
  json withoutPorts = encoded;
  withoutPorts.erase("ports");
  EXPECT_THROW(withoutPorts.get<ResolvedLaunchSpec>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
