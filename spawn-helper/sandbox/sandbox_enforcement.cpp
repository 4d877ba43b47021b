// Enforcing a profile with namespaces and Landlock.
#include "spawn-helper/sandbox/sandbox_enforcement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "spawn-helper/sandbox/landlock_abi.h"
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

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The path with its links resolved where it exists, else unchanged: the profile's paths are
// canonical already, and only an existing place can be mounted back or granted.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    return names;  // an unreadable folder gets no rules: its entries stay closed
  }
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    failWithErrno(std::string("could not open ") + path);
  }
  const ssize_t written = write(fd, text.data(), text.size());
  const int error = errno;
  close(fd);
  if (written != static_cast<ssize_t>(text.size())) {
    errno = error;
    failWithErrno(std::string("could not write ") + path);
  }
}

void makeFolders(const std::string& path) {
  if (path == "/" || isDirectory(path)) {
    return;
  }
  makeFolders(parentOf(path));
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    failWithErrno("could not make " + path + " in the private temporary folder");
  }
}

// Whether every path at or below `folder` gets the same answer for `access`.
bool isUniform(const ProfileRules& rules, const std::string& folder, AccessClass access) {
  const std::string below = folder == "/" ? "/" : folder + "/";
  for (const Rule& rule : rules.rules()) {
    if (access == AccessClass::read ? !rule.read : !rule.write) {
      continue;
    }
    for (const Matcher& matcher : rule.matchers) {
      switch (matcher.kind) {
        case Matcher::Kind::subpath:
          if (matcher.text != folder && liesIn(matcher.text, folder)) {
            return false;
          }
          break;
        case Matcher::Kind::literal:
          if (liesIn(matcher.text, folder)) {
            return false;
          }
          break;
        case Matcher::Kind::regex: {
          const std::string prefix = *literalPrefix(matcher.text);
          if (prefix.starts_with(below)) {
            return false;
          }
          if (folder.starts_with(prefix) &&
              matches(matcher, folder) != matches(matcher, folder + "/x")) {
            return false;
          }
          break;
        }
      }
    }
  }
  return true;
}

// One place of the app that lies in a folder the namespace replaces, mounted back into it.
struct BindBack {
  std::string path;
  bool directory = false;
  // Nothing in it may be changed: mounted read-only, so that the private folder around it can
  // be opened for writing as a whole.
  bool readOnly = false;
};

class MountPlan {
public:
  MountPlan(const ProfileRules& rules, uid_t uid) {
    for (const std::string& candidate :
         {std::string("/tmp"), std::string("/var/tmp"), "/run/user/" + std::to_string(uid)}) {
      const std::string real = realPath(candidate);
      if (isDirectory(real) && std::find(hidden_.begin(), hidden_.end(), real) == hidden_.end()) {
        hidden_.push_back(real);
      }
    }
    std::vector<std::string> places;
    for (const Rule& rule : rules.rules()) {
      if (!rule.allow) {
        continue;
      }
      for (const Matcher& matcher : rule.matchers) {
        if (matcher.kind == Matcher::Kind::subpath) {
          places.push_back(realPath(matcher.text));
          continue;
        }
        if (matcher.kind == Matcher::Kind::literal) {
          // A folder allowed by its literal name may be listed, which needs nothing mounted:
          // its own entries that are open are mounted back by their own rules.
          if (!isDirectory(matcher.text)) {
            places.push_back(realPath(matcher.text));
          }
          continue;
        }
        const std::string prefix = *literalPrefix(matcher.text);
        const std::string folder = parentOf(prefix);
        if (!isHiddenInside(folder) && !isHiddenRoot(folder)) {
          continue;
        }
        for (const std::string& name : entriesOf(folder)) {
          if (matches(matcher, joined(folder, name))) {
            places.push_back(joined(folder, name));
          }
        }
      }
    }
    std::sort(places.begin(), places.end());
    for (const std::string& place : places) {
      struct stat status {};
      if (!isHiddenInside(place) || lstat(place.c_str(), &status) != 0) {
        continue;
      }
      const bool covered = std::any_of(binds_.begin(), binds_.end(), [&](const BindBack& bind) {
        return liesIn(place, bind.path);
      });
      if (!covered) {
        const bool readOnly =
            !rules.allows(place, AccessClass::write) &&
            (!S_ISDIR(status.st_mode) || isUniform(rules, place, AccessClass::write));
        binds_.push_back(BindBack{place, S_ISDIR(status.st_mode), readOnly});
      }
    }
  }

  const std::vector<std::string>& hiddenRoots() const { return hidden_; }
  const std::vector<BindBack>& binds() const { return binds_; }
  bool isHiddenRoot(const std::string& path) const {
    return std::find(hidden_.begin(), hidden_.end(), path) != hidden_.end();
  }

  void apply() const {
    // Handles on the places to mount back, taken before new folders cover them.
    std::vector<Descriptor> sources;
    for (const BindBack& bind : binds_) {
      sources.emplace_back(open(bind.path.c_str(), O_PATH | O_CLOEXEC));
      if (sources.back().get() < 0) {
        failWithErrno("could not open " + bind.path);
      }
    }
    for (const std::string& root : hidden_) {
      const bool shared = root == realPath("/tmp") || root == realPath("/var/tmp");
      const std::string options = shared ? "mode=1777" : "mode=0700";
      if (mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        failWithErrno("could not mount a private " + root);
      }
    }
    for (std::size_t index = 0; index < binds_.size(); ++index) {
      const BindBack& bind = binds_[index];
      makeFolders(bind.directory ? bind.path : parentOf(bind.path));
      if (!bind.directory) {
        const int made = open(bind.path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (made < 0) {
          failWithErrno("could not make " + bind.path);
        }
        close(made);
      }
      const std::string source = "/proc/self/fd/" + std::to_string(sources[index].get());
      if (mount(source.c_str(), bind.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        failWithErrno("could not mount " + bind.path + " back");
      }
      if (bind.readOnly && mount(nullptr, bind.path.c_str(), nullptr,
                                 MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        failWithErrno("could not make " + bind.path + " read-only");
      }
    }
    // The Docker daemon's socket is root's in all but name: out of sight.
    for (const char* socketPath : {"/run/docker.sock", "/var/run/docker.sock"}) {
      const std::string real = realPath(socketPath);
      struct stat status {};
      if (lstat(real.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
          mount("/dev/null", real.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failWithErrno("could not cover " + real);
      }
    }
  }

private:
  bool isHiddenInside(const std::string& path) const {
    return std::any_of(hidden_.begin(), hidden_.end(),
                       [&](const std::string& root) { return liesIn(path, root) && path != root; });
  }

  std::vector<std::string> hidden_;
  std::vector<BindBack> binds_;
};

void enterNamespaces(const MountPlan& plan) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const bool asRoot = geteuid() == 0;
  if (unshare(asRoot ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    failWithErrno("could not enter a private mount namespace");
  }
  if (!asRoot) {
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  // Nothing mounted here may reach the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failWithErrno("could not make the mount namespace private");
  }
  plan.apply();
}

struct Rights {
  std::uint64_t folder = 0;
  std::uint64_t file = 0;
};

class LandlockPlanner {
public:
  LandlockPlanner(const ProfileRules& rules, const MountPlan& mounts, int ruleset, int abi)
      : rules_(rules), mounts_(mounts), ruleset_(ruleset) {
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

  // A private temporary folder holds nothing of the real one but the places mounted back; when
  // those are open all the way down, the whole folder can be opened at once, which also lets
  // the app make new entries directly in it.
  bool opensWholePrivateFolder(const std::string& root, AccessClass access) const {
    if (!mounts_.isHiddenRoot(root) || !rules_.allows(root, access)) {
      return false;
    }
    return std::all_of(mounts_.binds().begin(), mounts_.binds().end(), [&](const BindBack& bind) {
      return !liesIn(bind.path, root) ||
             (rules_.allows(bind.path, access) &&
              (!bind.directory || isUniform(rules_, bind.path, access))) ||
             (access == AccessClass::write && bind.readOnly);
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
    if (depth > 64 || isUniform(rules_, path, access) || opensWholePrivateFolder(path, access)) {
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
  const MountPlan& mounts_;
  int ruleset_;
  Rights read_;
  Rights write_;
};

}  // namespace

std::string applySandboxProfile(std::string_view profileText) {
  try {
    ProfileRules rules;
    try {
      rules = ProfileRules::parse(profileText);
    } catch (const std::runtime_error& error) {
      throw Failure(std::string("the profile could not be read: ") + error.what());
    }
    const int abi = landlock::abiVersion();
    if (abi < 1) {
      throw Failure("Landlock is not available in this kernel");
    }
    const MountPlan mounts(rules, getuid());
    enterNamespaces(mounts);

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
    LandlockPlanner(rules, mounts, ruleset.get(), abi).plan();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
      failWithErrno("could not set no-new-privileges");
    }
    // The program's own denials are what the denial monitor reads in the journal.
    const std::uint32_t flags = abi >= 7 ? landlock::restrictSelfLogNewExecOn : 0;
    if (landlock::restrictSelf(ruleset.get(), flags) != 0) {
      failWithErrno("could not apply the Landlock ruleset");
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
    const bool asRoot = geteuid() == 0;
    _exit(unshare(asRoot ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    report.mountNamespace = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return report;
}

}  // namespace pierwick::sandbox
