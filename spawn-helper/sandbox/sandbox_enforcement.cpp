// Landlock, no new privileges and no capabilities, inside the view.
#include "spawn-helper/sandbox/sandbox_enforcement.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "spawn-helper/sandbox/landlock_abi.h"
#include "spawn-helper/sandbox/paths.h"
#include "spawn-helper/sandbox/profile_rules.h"

namespace pierwick::sandbox {

namespace {

class Failure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void failWithErrno(const std::string& what) {
  throw Failure(what + ": " + std::strerror(errno));
}

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

struct Rights {
  std::uint64_t folder = 0;
  std::uint64_t file = 0;
};

class LandlockPlanner {
public:
  LandlockPlanner(const ProfileRules& rules, const std::vector<WholeFolder>& wholeFolders,
                  int ruleset, int abi)
      : rules_(rules), wholeFolders_(wholeFolders), ruleset_(ruleset) {
    using namespace landlock;
    read_.file = accessReadFile | accessExecute;
    read_.folder = read_.file | accessReadDir;
    write_.file = accessWriteFile;
    write_.folder = accessWriteFile | accessRemoveDir | accessRemoveFile | accessMakeChar |
                    accessMakeDir | accessMakeReg | accessMakeSock | accessMakeFifo |
                    accessMakeBlock | accessMakeSym;
    if (abi >= 2) {
      write_.folder |= accessRefer;
    }
    if (abi >= 3) {
      write_.file |= accessTruncate;
      write_.folder |= accessTruncate;
    }
  }

  static std::uint64_t handled(int abi) {
    using namespace landlock;
    std::uint64_t access = accessExecute | accessWriteFile | accessReadFile | accessReadDir |
                           accessRemoveDir | accessRemoveFile | accessMakeChar | accessMakeDir |
                           accessMakeReg | accessMakeSock | accessMakeFifo | accessMakeBlock |
                           accessMakeSym;
    if (abi >= 2) {
      access |= accessRefer;
    }
    if (abi >= 3) {
      access |= accessTruncate;
    }
    return access;
  }

  void plan() {
    visit("/", AccessClass::read, 0);
    visit("/", AccessClass::write, 0);
  }

private:
  const Rights& rightsOf(AccessClass access) const {
    return access == AccessClass::read ? read_ : write_;
  }

  void grant(const std::string& path, std::uint64_t rights) {
    const Descriptor fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) {
      return;  // gone since it was listed: nothing to open
    }
    const landlock::PathBeneathAttr attributes{rights, fd.get()};
    if (landlock::addRule(ruleset_, landlock::rulePathBeneath, &attributes, 0) != 0) {
      failWithErrno("could not add the Landlock rule for " + path);
    }
  }

  bool opensWhole(const std::string& path, AccessClass access) const {
    return std::any_of(wholeFolders_.begin(), wholeFolders_.end(), [&](const WholeFolder& whole) {
      return whole.path == path && (access == AccessClass::read ? whole.read : whole.write);
    });
  }

  void visit(const std::string& path, AccessClass access, int depth) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
      return;  // a link is granted where it leads, under its own canonical path
    }
    const Rights& rights = rightsOf(access);
    if (!S_ISDIR(status.st_mode)) {
      if (rules_.allows(path, access)) {
        grant(path, rights.file);
      }
      return;
    }
    if (opensWhole(path, access)) {
      grant(path, rights.folder);
      return;
    }
    if (depth > 64 || isUniform(rules_, path, access)) {
      if (rules_.allows(path, access)) {
        grant(path, rights.folder);
      }
      return;
    }
    // A folder whose entries differ: the folder itself gets nothing (Landlock would pass it on
    // to everything inside), and each entry is decided on its own.
    for (const std::string& name : entriesOf(path)) {
      visit(joined(path, name), access, depth + 1);
    }
  }

  const ProfileRules& rules_;
  const std::vector<WholeFolder>& wholeFolders_;
  int ruleset_;
  Rights read_;
  Rights write_;
};

// Capability sets as the kernel reports them (linux/capability.h, version 3).
struct CapabilityHeader {
  std::uint32_t version;
  int pid;
};
struct CapabilityData {
  std::uint32_t effective;
  std::uint32_t permitted;
  std::uint32_t inheritable;
};
constexpr std::uint32_t capabilityVersion3 = 0x20080522;

bool holdsNoCapability() {
  CapabilityHeader header{capabilityVersion3, 0};
  CapabilityData data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  for (const CapabilityData& word : data) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      return false;
    }
  }
  // An empty bounding set keeps an exec of a set-user-id or file-capability program powerless
  // even where no new privileges would not.
  for (int capability = 0; capability < 64; ++capability) {
    if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1) {
      return false;
    }
  }
  return true;
}

// The program's own terminal stays usable by path (/dev/stdout, /proc/self/fd/0): it is the one
// terminal of the outside the sandbox holds, and only through the descriptors it was given.
void grantOwnTerminal(int ruleset) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(fd) == 0) {
      continue;
    }
    const landlock::PathBeneathAttr attributes{landlock::accessReadFile | landlock::accessWriteFile,
                                               fd};
    if (landlock::addRule(ruleset, landlock::rulePathBeneath, &attributes, 0) != 0) {
      failWithErrno("could not add the Landlock rule for the terminal");
    }
  }
}

}  // namespace

std::string confineInsideView(const ProfileRules& rules,
                              const std::vector<WholeFolder>& wholeFolders) {
  try {
    const int abi = landlock::abiVersion();
    if (abi < 1) {
      throw Failure("Landlock is not available in this kernel");
    }
    landlock::RulesetAttr attributes{LandlockPlanner::handled(abi), 0, 0};
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 6) {
      attributes.scoped = landlock::scopeAbstractUnixSocket | landlock::scopeSignal;
      size = sizeof(attributes);
    }
    const Descriptor ruleset(static_cast<int>(landlock::createRuleset(&attributes, size, 0)));
    if (ruleset.get() < 0) {
      failWithErrno("could not create the Landlock ruleset");
    }
    LandlockPlanner(rules, wholeFolders, ruleset.get(), abi).plan();
    grantOwnTerminal(ruleset.get());
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      failWithErrno("could not set no-new-privileges");
    }
    // The program's own denials are what the denial monitor reads in the journal.
    const std::uint32_t flags = abi >= 7 ? landlock::restrictSelfLogNewExecOn : 0;
    if (landlock::restrictSelf(ruleset.get(), flags) != 0) {
      failWithErrno("could not apply the Landlock ruleset");
    }
    if (!holdsNoCapability()) {
      throw Failure("capabilities were left in the sandbox");
    }
    return "";
  } catch (const Failure& failure) {
    return failure.what();
  } catch (const std::exception& error) {
    return std::string("could not apply the profile: ") + error.what();
  }
}

SandboxSupportReport probeSandboxSupport() {
  SandboxSupportReport report;
  report.landlockABI = landlock::abiVersion();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(quiet, STDERR_FILENO);
    const char* arguments[] = {bubblewrapProgram,
                               "--unshare-user",
                               "--unshare-ipc",
                               "--unshare-pid",
                               "--ro-bind",
                               "/",
                               "/",
                               "/bin/true",
                               nullptr};
    char* environment[] = {nullptr};
    execve(bubblewrapProgram, const_cast<char* const*>(arguments), environment);
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    report.viewable = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return report;
}

}  // namespace pierwick::sandbox
