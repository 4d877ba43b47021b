// The enforcement through the real spawn helper, on real files: profiles rendered from policies
// the way the engine renders them, applied through the view bubblewrap builds and Landlock, and
// a real program trying to reach things.
#include "spawn-helper/sandbox/sandbox_enforcement.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/sandbox/sandbox_environment.h"
#include "core/sandbox/sandbox_profile.h"
#include "core/testing/sandbox_test_dir.h"
#include "core/testing/unix_listener.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Access = SandboxPolicy::Access;

struct RunResult {
  int status = -1;
  std::string output;
};

// Runs `arguments` with the output of both streams collected and no environment but PATH.
RunResult run(const std::vector<std::string>& arguments) {
  int ends[2];
  if (pipe(ends) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  // In "/", not the test's own folder: a build under /tmp is hidden inside the sandbox, and the
  // helper refuses a working folder that the sandbox hides.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* environment[] = {path, nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  RunResult result;
  if (failed != 0) {
    close(ends[0]);
    return result;
  }
  char chunk[4096];
  ssize_t count = 0;
  while ((count = read(ends[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<std::size_t>(count));
  }
  close(ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const AppID app{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")};

// A home folder, a state folder and an app under one scratch folder, with the things an app
// must not reach.
struct Fixture {
  test::SandboxTestDir scratch;
  std::string root = scratch.path();
  std::string home = root + "/home";
  std::string state = root + "/state";
  std::string appFolder = home + "/Pierwick/notes";
  std::string appData = state + "/AppData/1a2b3c4d-0000-4000-8000-000000000001";
  std::string profile = root + "/profile.sb";

  Fixture() {
    for (const std::string& file : {home + "/secret.txt",
                                    home + "/.ssh/id_rsa",
                                    home + "/.config/gh/hosts.yml",
                                    home + "/.config/nvim/init.lua",
                                    home + "/Documents/report.txt",
                                    home + "/Pictures/cat.jpg",
                                    home + "/code/shared/lib.py",
                                    home + "/Pierwick/other/data.db",
                                    appFolder + "/main.py",
                                    appFolder + "/src/app.js",
                                    state + "/library.json",
                                    appData + "/.home/.bashrc",
                                    state + "/Models/m.bin",
                                    state + "/Runtimes/node/bin/node",
                                    state + "/Runtimes/cache/npm/index",
                                    state + "/Runtimes/pierwick-cache/tool",
                                    state + "/ca.pem",
                                    state + "/GitHubApps/a/mirrors/v2.tar",
                                    root + "/repo/.git/HEAD",
                                    root + "/repo/.git/worktrees/feature/HEAD",
                                    root + "/outside.txt",
                                    root + "/other-drive.txt"}) {
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file) << "contents of " << file << "\n";
    }
  }

  SandboxPolicy policy(SandboxPolicy::Phase phase = SandboxPolicy::Phase::run,
                       const std::string& socketBase = "") const {
    SandboxPolicy result = SandboxPolicy::make(
        app, phase, appFolder, state,
        {FolderGrant{home + "/Documents", FolderGrant::Access::readWrite, Date{}},
         FolderGrant{home + "/.config", FolderGrant::Access::readWrite, Date{}},
         FolderGrant{home + "/code/shared", FolderGrant::Access::read, Date{}}},
        home, socketBase.empty() ? root + "/sockets" : socketBase);
    result.repositoryReadable = {root + "/repo/.git"};
    result.repositoryWritable = {root + "/repo/.git/worktrees/feature"};
    result.readableFiles = {state + "/ca.pem"};
    if (phase == SandboxPolicy::Phase::install) {
      result.mirrorsFolder = state + "/GitHubApps/a/mirrors";
    }
    return result;
  }

  RunResult sandboxed(const SandboxPolicy& policy, std::vector<std::string> command) const {
    std::ofstream(profile) << SandboxProfile::render(policy);
    std::vector<std::string> arguments = {PIERWICK_SPAWN_PROGRAM, "--sandbox", profile, "--no-tty",
                                          "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return run(arguments);
  }
};

// Tries to read and to change each path: a file is read and opened for appending, a folder is
// listed and given a new entry. One line per path: two digits (read, write) and the path.
const char* accessScript = R"(for p in "$@"; do
  if [ -d "$p" ]; then
    ls "$p" >/dev/null 2>&1 && r=1 || r=0
    (: > "$p/.probe-new") 2>/dev/null && w=1 || w=0
    rm -f "$p/.probe-new" 2>/dev/null
  else
    cat "$p" >/dev/null 2>&1 && r=1 || r=0
    (: >> "$p") 2>/dev/null && w=1 || w=0
  fi
  echo "$r$w $p"
done)";

std::map<std::string, std::pair<bool, bool>> realAccess(const Fixture& fixture,
                                                        const SandboxPolicy& policy,
                                                        const std::vector<std::string>& paths) {
  std::vector<std::string> command = {"/bin/sh", "-c", accessScript, "sh"};
  command.insert(command.end(), paths.begin(), paths.end());
  const RunResult result = fixture.sandboxed(policy, command);
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::pair<bool, bool>> answers;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 3 && line[2] == ' ') {
      answers[line.substr(3)] = {line[0] == '1', line[1] == '1'};
    }
  }
  return answers;
}

TEST(SandboxEnforcement, ThisKernelCanSandbox) {
  const sandbox::SandboxSupportReport report = sandbox::probeSandboxSupport();
  EXPECT_GE(report.landlockABI, 1);
  EXPECT_TRUE(report.viewable);
}

TEST(SandboxEnforcement, KeepsTheAppToItsOwnPlaces) {
  Fixture fixture;
  const std::string& h = fixture.home;
  struct Case {
    std::string path;
    bool read;
    bool write;
  };
  const std::vector<Case> cases = {
      {h + "/secret.txt", false, false},  // outside the app's places
      {h + "/.ssh/id_rsa", false, false},
      {h + "/.config/gh/hosts.yml", false, false},      // closed inside a granted folder
      {h + "/.config/nvim/init.lua", true, true},       // the rest of that folder is granted
      {fixture.state + "/library.json", false, false},  // Pierwick's state
      {fixture.appFolder + "/main.py", true, true},
      {fixture.appData + "/.home/.bashrc", true, true},
      {"/etc/hosts", true, false},
  };
  std::vector<std::string> paths;
  for (const Case& entry : cases) {
    paths.push_back(entry.path);
  }
  const auto answers = realAccess(fixture, fixture.policy(), paths);
  for (const Case& entry : cases) {
    ASSERT_TRUE(answers.contains(entry.path)) << entry.path;
    EXPECT_EQ(answers.at(entry.path).first, entry.read) << "read " << entry.path;
    EXPECT_EQ(answers.at(entry.path).second, entry.write) << "write " << entry.path;
  }
  // A closed place is absent; a change where the app sees but may not write is refused by the
  // kernel, in the words apps print.
  const RunResult absent = fixture.sandboxed(fixture.policy(), {"/bin/cat", h + "/secret.txt"});
  EXPECT_NE(absent.status, 0);
  EXPECT_NE(absent.output.find("No such file or directory"), std::string::npos) << absent.output;
  const RunResult refused =
      fixture.sandboxed(fixture.policy(), {"/bin/sh", "-c", "echo x >> /etc/hosts"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("Permission denied"), std::string::npos) << refused.output;
}

// The policy's answers and the kernel's agree on every file. A folder whose entries are ruled
// differently cannot be listed or given new entries directly (Landlock passes a folder's rights
// on to all it holds), so there the sandbox is stricter than the policy, never looser.
TEST(SandboxEnforcement, AgreesWithThePolicyOnAFixtureTree) {
  Fixture fixture;
  const std::string& h = fixture.home;
  const std::string& s = fixture.state;
  const std::vector<std::string> files = {h + "/secret.txt",
                                          h + "/.ssh/id_rsa",
                                          h + "/.config/gh/hosts.yml",
                                          h + "/.config/nvim/init.lua",
                                          h + "/Documents/report.txt",
                                          h + "/Pictures/cat.jpg",
                                          h + "/code/shared/lib.py",
                                          h + "/Pierwick/other/data.db",
                                          fixture.appFolder + "/main.py",
                                          fixture.appFolder + "/src/app.js",
                                          s + "/library.json",
                                          fixture.appData + "/.home/.bashrc",
                                          s + "/Models/m.bin",
                                          s + "/Runtimes/node/bin/node",
                                          s + "/Runtimes/cache/npm/index",
                                          s + "/Runtimes/pierwick-cache/tool",
                                          s + "/ca.pem",
                                          s + "/GitHubApps/a/mirrors/v2.tar",
                                          fixture.root + "/repo/.git/HEAD",
                                          fixture.root + "/repo/.git/worktrees/feature/HEAD",
                                          fixture.root + "/outside.txt",
                                          "/etc/hosts",
                                          "/etc/passwd",
                                          "/usr/bin/env",
                                          "/dev/null"};
  const std::vector<std::string> uniformFolders = {h + "/Documents",
                                                   h + "/Pictures",
                                                   h + "/code/shared",
                                                   h + "/.ssh",
                                                   h + "/.config/nvim",
                                                   fixture.appFolder,
                                                   fixture.appFolder + "/src",
                                                   s + "/Models",
                                                   s + "/Runtimes/node",
                                                   s + "/Runtimes/cache",
                                                   s + "/GitHubApps/a/mirrors",
                                                   fixture.root + "/repo/.git/worktrees/feature",
                                                   "/etc",
                                                   "/usr/bin"};
  const std::vector<std::string> mixedFolders = {h, h + "/Pierwick", h + "/.config",
                                                 s, s + "/Runtimes", fixture.root + "/repo/.git"};
  for (const SandboxPolicy::Phase phase :
       {SandboxPolicy::Phase::run, SandboxPolicy::Phase::install}) {
    const SandboxPolicy policy = fixture.policy(phase);
    std::vector<std::string> paths = files;
    paths.insert(paths.end(), uniformFolders.begin(), uniformFolders.end());
    paths.insert(paths.end(), mixedFolders.begin(), mixedFolders.end());
    ASSERT_GE(paths.size(), 40u);
    const auto answers = realAccess(fixture, policy, paths);
    for (const std::string& path : files) {
      ASSERT_TRUE(answers.contains(path)) << path;
      EXPECT_EQ(answers.at(path).first, policy.allows(path, Access::read)) << "read " << path;
      EXPECT_EQ(answers.at(path).second, policy.allows(path, Access::write)) << "write " << path;
    }
    for (const std::string& folder : uniformFolders) {
      ASSERT_TRUE(answers.contains(folder)) << folder;
      EXPECT_EQ(answers.at(folder).first, policy.allows(folder, Access::read)) << "list " << folder;
      EXPECT_EQ(answers.at(folder).second, policy.allows(folder + "/.probe-new", Access::write))
          << "add to " << folder;
    }
    for (const std::string& folder : mixedFolders) {
      ASSERT_TRUE(answers.contains(folder)) << folder;
      EXPECT_FALSE(answers.at(folder).first && !policy.allows(folder, Access::read)) << folder;
      EXPECT_FALSE(answers.at(folder).second) << folder;
    }
  }
}

// Without root, the helper enters a user namespace that maps the user to itself.
TEST(SandboxEnforcement, HoldsForAnOrdinaryUser) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "becoming another user needs root and setpriv";
  }
  Fixture fixture;
  const std::string secret = fixture.home + "/secret.txt";
  const std::string own = fixture.appFolder + "/main.py";
  // Open to everyone as far as file modes go, so that only the sandbox can refuse.
  ASSERT_EQ(run({"/bin/chmod", "-R", "a+rwX", fixture.root}).status, 0);
  std::ofstream(fixture.profile) << SandboxProfile::render(fixture.policy());
  const RunResult probe = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", "/usr/bin/test", "-r", secret});
  if (probe.status != 0) {
    GTEST_SKIP() << "the scratch folder is out of an ordinary user's reach";
  }
  const RunResult result =
      run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
           PIERWICK_SPAWN_PROGRAM, "--sandbox", fixture.profile, "--no-tty", "--", "/bin/sh", "-c",
           accessScript, "sh", secret, own, "/etc/hosts"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("00 " + secret + "\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("11 " + own + "\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("10 /etc/hosts\n"), std::string::npos) << result.output;
}

// Places of the app in the real /tmp are mounted back into its private one; one it may only
// read is mounted read-only, so that the private /tmp itself stays writable.
TEST(SandboxEnforcement, MountsBackItsPlacesInTheRealTemporaryFolder) {
  Fixture fixture;
  char baseTemplate[] = "/tmp/pierwick-test-XXXXXX";
  ASSERT_NE(mkdtemp(baseTemplate), nullptr);
  const std::string base = baseTemplate;
  const std::string certificate = base + "/ca.pem";
  std::ofstream(certificate) << "certificate";
  const std::string stranger = "/tmp/pierwick-stranger-" + std::to_string(getpid());
  std::ofstream(stranger) << "not yours";
  SandboxPolicy policy = fixture.policy(SandboxPolicy::Phase::run, base);
  policy.readableFiles = {certificate};
  const std::string ownSockets = SandboxEnvironment::socketDirectory(app, base);
  fs::create_directories(ownSockets);
  std::ofstream(ownSockets + "/note") << "mine";
  const RunResult result = fixture.sandboxed(
      policy,
      {"/bin/sh", "-c", accessScript, "sh", certificate, ownSockets + "/note", "/tmp", stranger});
  EXPECT_NE(result.output.find("10 " + certificate + "\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("11 " + ownSockets + "/note\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("11 /tmp\n"), std::string::npos) << result.output;
  // Out of sight: the app cannot read it, and what it writes there lands in its own /tmp.
  EXPECT_NE(result.output.find("01 " + stranger + "\n"), std::string::npos) << result.output;
  std::ifstream unchanged(stranger);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unchanged), {}), "not yours");
  fs::remove_all(base);
  fs::remove(stranger);
}

std::string connectScript(bool abstract) {
  return std::string("import socket, sys\n") +
         "s = socket.socket(socket.AF_UNIX)\n"
         "try:\n"
         "    s.connect(" +
         (abstract ? "'\\0' + sys.argv[1]" : "sys.argv[1]") +
         ")\n"
         "    print('connected')\n"
         "except OSError as error:\n"
         "    print('refused', error)\n";
}

TEST(SandboxEnforcement, ReachesNoUnixSocketOutsideItsOwnFolders) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "python3 is needed to try a connection";
  }
  Fixture fixture;
  // The socket base in the real /tmp, as it is where XDG_RUNTIME_DIR is not set.
  char baseTemplate[] = "/tmp/pierwick-test-XXXXXX";
  ASSERT_NE(mkdtemp(baseTemplate), nullptr);
  const std::string base = baseTemplate;
  const std::string ownSockets = SandboxEnvironment::socketDirectory(app, base);
  fs::create_directories(ownSockets);
  const std::string suffix = std::to_string(getpid());
  {
    const test::UnixListener own(ownSockets + "/db.sock");
    const test::UnixListener shared("/tmp/pierwick-shared-" + suffix + ".sock");
    const test::UnixListener abstract("pierwick-abstract-" + suffix, true);
    ASSERT_TRUE(own.ok() && shared.ok() && abstract.ok());
    std::vector<std::pair<std::string, bool>> targets = {
        {ownSockets + "/db.sock", true}, {"/tmp/pierwick-shared-" + suffix + ".sock", false}};
    const std::string runtime = "/run/user/" + std::to_string(getuid());
    std::optional<test::UnixListener> session;
    if (fs::is_directory(runtime)) {
      session.emplace(runtime + "/pierwick-test-" + suffix + ".sock");
      if (session->ok()) {
        targets.emplace_back(runtime + "/pierwick-test-" + suffix + ".sock", false);
      }
    }
    const SandboxPolicy policy = fixture.policy(SandboxPolicy::Phase::run, base);
    for (const auto& [target, reachable] : targets) {
      const RunResult result =
          fixture.sandboxed(policy, {"/usr/bin/python3", "-c", connectScript(false), target});
      EXPECT_EQ(result.output.starts_with("connected"), reachable)
          << target << ": " << result.output;
    }
    if (sandbox::probeSandboxSupport().landlockABI >= 6) {
      const RunResult result = fixture.sandboxed(
          policy, {"/usr/bin/python3", "-c", connectScript(true), "pierwick-abstract-" + suffix});
      EXPECT_TRUE(result.output.starts_with("refused")) << result.output;
    }
    // Unsandboxed, the same script reaches it: the refusals above are the sandbox's.
    EXPECT_TRUE(run({"/usr/bin/python3", "-c", connectScript(false),
                     "/tmp/pierwick-shared-" + suffix + ".sock"})
                    .output.starts_with("connected"));
  }
  fs::remove_all(base);
}

TEST(SandboxEnforcement, RefusesAProfileItDoesNotUnderstand) {
  Fixture fixture;
  struct Case {
    std::string profile;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"(version 1)\n(allow default)\n(allow file-read* (subpath \"/a\"\n",
       "the profile ends inside a rule"},
      {"(version 2)\n(allow default)\n", "does not begin with (version 1)"},
      {"(version 1)\n(deny default)\n", "does not allow by default"},
      {"(version 1)\n(allow default)\n(deny iokit-open)\n", "unknown operation \"iokit-open\""},
      {"(version 1)\n(allow default)\n(deny file-read* (regex #\"secret\"))\n", "not anchored"},
      {"(version 1)\n(allow default)\n(deny file-read* (subpath \"relative\"))\n", "relative path"},
  };
  for (const Case& entry : cases) {
    std::ofstream(fixture.profile) << entry.profile;
    const RunResult result = run({PIERWICK_SPAWN_PROGRAM, "--sandbox", fixture.profile, "--no-tty",
                                  "--", "/bin/echo", "ran"});
    EXPECT_EQ(result.status, 126) << entry.profile;
    EXPECT_NE(result.output.find("pierwick-spawn: sandbox: the profile could not be read"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(entry.message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("ran"), std::string::npos);
  }
}

}  // namespace
}  // namespace pierwick
