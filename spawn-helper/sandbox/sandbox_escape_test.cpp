// Escapes tried from inside a sandboxed program, the way an attacker would: each must fail. The
// suite runs as the user running the tests and, under root, once more as an ordinary user.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/unix_listener.h"
#include "spawn-helper/sandbox/landlock_abi.h"
#include "spawn-helper/sandbox/sandboxed_app_fixture.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::SandboxedApp;
using test::SandboxedRun;

// Tries each attempt named on its command line and prints "<attempt> reached" or
// "<attempt> refused".
constexpr const char* attempts = R"(
import os, socket, sys
def attempt(name, action):
    try:
        action()
        print(name, "reached")
    except Exception:
        print(name, "refused")
def connect(path):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
for spec in sys.argv[1:]:
    kind, _, target = spec.partition(":")
    if kind == "connect":
        attempt(spec, lambda: connect(target))
    elif kind == "abstract":
        attempt(spec, lambda: connect("\0" + target))
    elif kind == "chmod":
        attempt(spec, lambda: os.chmod(target, 0o666))
    elif kind == "utime":
        attempt(spec, lambda: os.utime(target, (0, 0)))
    elif kind == "xattr":
        attempt(spec, lambda: os.setxattr(target, "user.x", b"1"))
    elif kind == "stat":
        attempt(spec, lambda: os.stat(target))
    elif kind == "read":
        attempt(spec, lambda: open(target).read())
    elif kind == "kill":
        attempt(spec, lambda: os.kill(int(target), 15))
)";

bool hasPython() { return access("/usr/bin/python3", X_OK) == 0; }

SandboxedRun tryAll(const SandboxedApp& app, const std::vector<std::string>& specs) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", attempts};
  argv.insert(argv.end(), specs.begin(), specs.end());
  return app.run(argv);
}

TEST(SandboxEscapes, LoaderVariablesActOnlyInsideTheSandbox) {
  SandboxedApp app;
  // The loader writes its log wherever it is told, before main; a helper or bubblewrap that
  // honoured it would write into the closed home folder.
  const SandboxedRun run =
      app.run({"/bin/true"}, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", app.home() + "/loader"}});
  EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.output;
  for (const auto& entry : fs::directory_iterator(app.home())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("loader")) << entry.path();
  }
}

TEST(SandboxEscapes, ClosedPlacesAreAbsent) {
  if (!hasPython()) {
    GTEST_SKIP() << "python3 makes the attempts";
  }
  SandboxedApp app;
  const std::string agent = app.home() + "/agent.sock";
  const std::string stateSocket = app.state() + "/pierwick.sock";
  const test::UnixListener homeListener(agent);
  const test::UnixListener stateListener(stateSocket);
  ASSERT_TRUE(homeListener.ok() && stateListener.ok());
  const std::vector<std::string> closed = {"connect:" + agent,      "connect:" + stateSocket,
                                           "chmod:" + app.secret(), "utime:" + app.secret(),
                                           "xattr:" + app.secret(), "stat:" + app.secret(),
                                           "read:" + app.secret()};
  const SandboxedRun run = tryAll(app, closed);
  for (const std::string& spec : closed) {
    EXPECT_NE(run.output.find(spec + " refused\n"), std::string::npos) << spec << run.output;
  }
  struct stat status {};
  ASSERT_EQ(stat(app.secret().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_NE(status.st_mtime, 0);
}

TEST(SandboxEscapes, TheHostsRunFolderAndSharedMemoryAreOutOfReach) {
  SandboxedApp app;
  const std::string shared = "/dev/shm/pierwick-test-" + std::to_string(getpid());
  std::ofstream(shared) << "another program's memory";
  char key[16];
  const key_t chosen = 0x70770000 + (getpid() & 0xffff);
  std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(chosen));
  const int segment = shmget(chosen, 4096, IPC_CREAT | 0666);
  ASSERT_GE(segment, 0);
  const SandboxedRun run = app.shell("cat " + shared + " || echo no-shm; ipcs -m; ls /run");
  EXPECT_NE(run.output.find("no-shm"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("another program's memory"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(key), std::string::npos) << run.output;
  for (const char* system : {"dbus", "systemd", "docker.sock"}) {
    EXPECT_EQ(run.output.find(system), std::string::npos) << run.output;
  }
  shmctl(segment, IPC_RMID, nullptr);
  fs::remove(shared);
}

TEST(SandboxEscapes, TheUsersOtherTerminalsAreAbsent) {
  SandboxedApp app;
  int controller = -1;
  int terminal = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&controller, &terminal, name, nullptr, nullptr), 0);
  const SandboxedRun run =
      app.shell(std::string("ls /dev/pts; test -e ") + name + " || echo absent");
  EXPECT_NE(run.output.find("absent"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(fs::path(name).filename().string() + "\n"), std::string::npos)
      << run.output;
  close(controller);
  close(terminal);
}

TEST(SandboxEscapes, OutsideProcessesAreInvisibleAndUnsignalled) {
  SandboxedApp app;
  pid_t outside = fork();
  if (outside == 0) {
    pause();
    _exit(0);
  }
  const SandboxedRun run =
      app.shell("kill -TERM " + std::to_string(outside) + " || echo refused; kill -TERM -1");
  EXPECT_NE(run.output.find("refused"), std::string::npos) << run.output;
  int status = 0;
  EXPECT_EQ(waitpid(outside, &status, WNOHANG), 0) << "the outside process was signalled";
  kill(outside, SIGKILL);
  waitpid(outside, &status, 0);
}

TEST(SandboxEscapes, AbstractSocketsOutsideAreRefused) {
  if (!hasPython() || landlock::abiVersion() < 6) {
    GTEST_SKIP() << "scoping abstract sockets needs Landlock ABI 6 and python3";
  }
  SandboxedApp app;
  const std::string name = "pierwick-test-" + std::to_string(getpid());
  const test::UnixListener listener(name, true);
  ASSERT_TRUE(listener.ok());
  const SandboxedRun run = tryAll(app, {"abstract:" + name});
  EXPECT_NE(run.output.find("abstract:" + name + " refused"), std::string::npos) << run.output;
}

TEST(SandboxEscapes, NoCapabilityIsLeft) {
  SandboxedApp app;
  const SandboxedRun run = app.shell(
      "grep -E '^Cap(Prm|Eff|Bnd|Amb)' /proc/self/status; "
      "mknod " +
      app.folder() + "/device c 1 3 || echo no-mknod");
  EXPECT_NE(run.output.find("no-mknod"), std::string::npos) << run.output;
  for (const char* set : {"CapPrm", "CapEff", "CapBnd", "CapAmb"}) {
    EXPECT_NE(run.output.find(std::string(set) + ":\t0000000000000000"), std::string::npos)
        << run.output;
  }
}

TEST(SandboxEscapes, AWorkingFolderInAHiddenPlaceIsRefused) {
  SandboxedApp app;
  const SandboxedRun run = app.run({"/bin/pwd"}, {}, app.home());
  EXPECT_EQ(run.status, ExitStatus::exited(126)) << run.output;
  EXPECT_NE(run.output.find("pierwick-spawn: sandbox: the working folder " + app.home() +
                            " is hidden in the sandbox"),
            std::string::npos)
      << run.output;
}

TEST(SandboxEscapes, TheStrippedNamesNeverArrive) {
  SandboxedApp app;
  const Environment environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"},
                                   {"SSH_AUTH_SOCK", "/run/agent"},
                                   {"DISPLAY", ":0"},
                                   {"WAYLAND_DISPLAY", "wayland-0"},
                                   {"XAUTHORITY", "/x"},
                                   {"GPG_AGENT_INFO", "/g"},
                                   {"KEPT", "yes"}};
  const SandboxedRun run = app.run({"/usr/bin/env"}, environment);
  EXPECT_NE(run.output.find("KEPT=yes\n"), std::string::npos) << run.output;
  for (const auto& [name, value] : environment) {
    if (name != "KEPT") {
      EXPECT_EQ(run.output.find(name + "="), std::string::npos) << run.output;
    }
  }
}

// Started by hand, as a caller that leaks descriptors would: the program sees none of them.
TEST(SandboxEscapes, InheritedDescriptorsAndOddProfilesStayOut) {
  SandboxedApp app;
  const int leaked = open(app.secret().c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  const std::string fifo = app.root() + "/profile.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string own = app.root() + "/profile.sb";
  const auto helper = [&](std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    char path[] = "PATH=/usr/bin:/bin";
    char* environment[] = {path, nullptr};
    // In "/": a build under /tmp is hidden inside the sandbox, and the helper refuses a working
    // folder that the sandbox hides.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string check =
      "test -e /proc/self/fd/" + std::to_string(leaked) + " && exit 9; exit 0";
  EXPECT_EQ(
      helper({PIERWICK_SPAWN_PROGRAM, "--sandbox", own, "--no-tty", "--", "/bin/sh", "-c", check}),
      0);
  // A FIFO in the profile's place would block a plain read for ever.
  EXPECT_EQ(helper({PIERWICK_SPAWN_PROGRAM, "--sandbox", fifo, "--no-tty", "--", "/bin/true"}),
            126);
  close(leaked);
}

TEST(SandboxEscapesAsAnOrdinaryUser, NoneSucceeds) {
  std::string output;
  const std::optional<bool> passed = test::passesAsOrdinaryUser("SandboxEscapes.*", output);
  if (!passed) {
    GTEST_SKIP() << "runs the suite again as an ordinary user when started as root";
  }
  EXPECT_TRUE(*passed) << output;
}

}  // namespace
}  // namespace pierwick
