// Planning the view of a profile and the bubblewrap options that build it.
#include "spawn-helper/sandbox/sandbox_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "spawn-helper/sandbox/paths.h"

namespace pierwick::sandbox {

namespace {

// Places every sandbox hides, whatever its profile opens, and why. Each becomes an empty private
// folder; what the profile opens inside one is mounted back into it.
struct HiddenPlace {
  const char* path;  // "<uid>" stands for the user's id
  unsigned mode;
  const char* why;
};
constexpr HiddenPlace hiddenPlaces[] = {
    {"/tmp", 01777, "shared by every program of the machine: their files and Unix sockets"},
    {"/var/tmp", 01777, "the same, kept across restarts"},
    {"/run", 0755,
     "the system's sockets: the Docker daemon's (root in all but name), the system bus"},
    {"/var/run", 0755, "the old name of /run, a folder of its own on some systems"},
    {"/run/user/<uid>", 0700, "the session's sockets: the session bus, the keyring, agents"},
};
// /dev and /proc are made new by bubblewrap itself: a private /dev/shm, a new terminal instance
// that holds only the sandbox's own terminals, and a /proc that shows only its own processes.
constexpr const char* viewMadeFolders[] = {"/dev", "/proc"};

// Files the system reads through a link into a hidden place, mounted back read-only.
constexpr const char* keptFiles[] = {
    "/etc/resolv.conf",  // name resolution; often a link into /run
};

// A name no rule mentions: the answer it gets is the one a folder's entries inherit.
constexpr const char* unnamedEntry = "\x01";

std::string withUser(std::string path, uid_t uid) {
  const std::size_t marker = path.find("<uid>");
  if (marker != std::string::npos) {
    path.replace(marker, 5, std::to_string(uid));
  }
  return path;
}

// Parents sort before their children and their children before the next sibling: "/" ranks
// below every other character, so "/a/b" comes before "/a-c".
bool inTreeOrder(const std::string& left, const std::string& right) {
  return std::lexicographical_compare(
      left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
        return rank(a) < rank(b);
      });
}

// Every place the rules name, as a real path: the folders and files of subpath and literal
// matchers, and the entries a pattern matches in the folder its fixed prefix names. A folder
// named by a literal matcher may only be listed: its entries have rules of their own, so it
// needs nothing mounted.
std::vector<std::string> placesNamedBy(const ProfileRules& rules) {
  std::vector<std::string> places;
  for (const Rule& rule : rules.rules()) {
    for (const Matcher& matcher : rule.matchers) {
      if (matcher.kind == Matcher::Kind::subpath) {
        places.push_back(realPath(matcher.text));
        continue;
      }
      struct stat status {};
      if (matcher.kind == Matcher::Kind::literal) {
        if (stat(matcher.text.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
          places.push_back(realPath(matcher.text));
        }
        continue;
      }
      const std::string folder = parentOf(*literalPrefix(matcher.text));
      for (const std::string& name : entriesOf(folder)) {
        if (matches(matcher, joined(folder, name))) {
          places.push_back(realPath(joined(folder, name)));
        }
      }
    }
  }
  return places;
}

class Planner {
public:
  Planner(const ProfileRules& rules, uid_t uid) : rules_(rules) {
    for (const HiddenPlace& place : hiddenPlaces) {
      const std::string path = realPath(withUser(place.path, uid));
      hidden_.emplace(path, place.mode);
    }
    for (const char* file : keptFiles) {
      kept_.insert(realPath(file));
    }
  }

  std::vector<ViewMount> mounts() {
    std::vector<std::string> places = placesNamedBy(rules_);
    for (const auto& [path, mode] : hidden_) {
      places.push_back(path);
    }
    places.insert(places.end(), kept_.begin(), kept_.end());
    std::sort(places.begin(), places.end(), inTreeOrder);
    places.erase(std::unique(places.begin(), places.end()), places.end());

    // The mounts enclosing the current place, and whether each one is private.
    std::vector<std::pair<std::string, bool>> around;
    for (const std::string& place : places) {
      while (!around.empty() && !liesIn(place, around.back().first)) {
        around.pop_back();
      }
      const bool inPrivateFolder = !around.empty() && around.back().second;
      if (const std::optional<bool> isPrivate = decide(place, inPrivateFolder)) {
        around.emplace_back(place, *isPrivate);
      }
    }
    return std::move(mounts_);
  }

private:
  bool entriesAllowed(const std::string& folder, AccessClass access) const {
    return rules_.allows(joined(folder, unnamedEntry), access);
  }

  // Whether anything at or below `place` may be changed.
  bool writableInside(const std::string& place, bool directory) const {
    if (!directory) {
      return rules_.allows(place, AccessClass::write);
    }
    return entriesAllowed(place, AccessClass::write) ||
           !isUniform(rules_, place, AccessClass::write);
  }

  // Mounts what `place` needs, if anything, and says whether it is then a private folder.
  std::optional<bool> decide(const std::string& place, bool inPrivateFolder) {
    if (place == "/" || std::any_of(std::begin(viewMadeFolders), std::end(viewMadeFolders),
                                    [&](const char* made) { return liesIn(place, made); })) {
      return std::nullopt;
    }
    struct stat status {};
    if (lstat(place.c_str(), &status) != 0) {
      return std::nullopt;  // nothing there to mount back or to hide
    }
    const bool directory = S_ISDIR(status.st_mode);
    if (const auto found = hidden_.find(place); found != hidden_.end() && directory) {
      mounts_.push_back(ViewMount{ViewMount::Kind::privateFolder, place, true, found->second});
      return true;
    }
    const bool readable = directory ? entriesAllowed(place, AccessClass::read)
                                    : rules_.allows(place, AccessClass::read);
    if (inPrivateFolder) {
      if (!readable && !kept_.contains(place)) {
        return std::nullopt;
      }
      // Read-only where nothing may change, so that the private folder around it may be opened
      // for writing as a whole.
      mounts_.push_back(ViewMount{writableInside(place, directory)
                                      ? ViewMount::Kind::bindBack
                                      : ViewMount::Kind::readOnlyBindBack,
                                  place, directory, 0});
      return false;
    }
    if (readable || !directory) {
      return std::nullopt;  // a closed file in an open folder is Landlock's to refuse
    }
    // Closed inside an open folder: covered by an empty folder.
    mounts_.push_back(ViewMount{ViewMount::Kind::privateFolder, place, true, 0755});
    return true;
  }

  const ProfileRules& rules_;
  std::map<std::string, unsigned> hidden_;
  std::set<std::string> kept_;
  std::vector<ViewMount> mounts_;
};

// Folders the view makes fresh for the sandbox alone, which it may use as it likes.
constexpr const char* ownFolders[] = {"/dev/shm", "/dev/pts"};

}  // namespace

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

SandboxView SandboxView::plan(const ProfileRules& rules, uid_t uid) {
  SandboxView view;
  view.mounts_ = Planner(rules, uid).mounts();
  for (const ViewMount& folder : view.mounts_) {
    if (folder.kind != ViewMount::Kind::privateFolder) {
      continue;
    }
    WholeFolder whole{folder.path, true, true};
    for (const AccessClass access : {AccessClass::read, AccessClass::write}) {
      bool& open = access == AccessClass::read ? whole.read : whole.write;
      open =
          rules.allows(joined(folder.path, unnamedEntry), access) &&
          std::all_of(view.mounts_.begin(), view.mounts_.end(), [&](const ViewMount& inner) {
            if (inner.path == folder.path || !liesIn(inner.path, folder.path)) {
              return true;
            }
            if (inner.kind == ViewMount::Kind::readOnlyBindBack && access == AccessClass::write) {
              return true;
            }
            return inner.kind != ViewMount::Kind::privateFolder &&
                   rules.allows(inner.path, access) &&
                   (!inner.directory || isUniform(rules, inner.path, access));
          });
    }
    if (whole.read || whole.write) {
      view.wholeFolders_.push_back(whole);
    }
  }
  for (const char* own : ownFolders) {
    view.wholeFolders_.push_back(WholeFolder{own, true, true});
  }
  return view;
}

std::vector<std::string> SandboxView::bubblewrapOptions() const {
  std::vector<std::string> options = {
      // Every namespace the host shares but the network: servers on 127.0.0.1 stay reachable.
      "--unshare-user", "--unshare-ipc", "--unshare-pid",
      // Run as root, bubblewrap would otherwise keep every capability in the sandbox.
      "--cap-drop", "ALL",
      // The sandbox ends with its helper, whatever ends the helper.
      "--die-with-parent",
      // The system as it is: Landlock refuses changes outside the app's places with the
      // "Permission denied" that apps print and the denial monitor reads.
      "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};
  for (const ViewMount& mount : mounts_) {
    switch (mount.kind) {
      case ViewMount::Kind::privateFolder: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", mount.mode);
        options.insert(options.end(), {"--perms", mode, "--tmpfs", mount.path});
        break;
      }
      case ViewMount::Kind::bindBack:
        options.insert(options.end(), {"--bind", mount.path, mount.path});
        break;
      case ViewMount::Kind::readOnlyBindBack:
        options.insert(options.end(), {"--ro-bind", mount.path, mount.path});
        break;
    }
  }
  return options;
}

}  // namespace pierwick::sandbox
