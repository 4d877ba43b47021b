// SandboxEnvironment: where a sandboxed app (an app installed from GitHub) keeps its private
// files, and the environment that points its processes there. The policy (sandbox_policy.h)
// opens exactly the folders named here, so both take their paths from these functions.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/base/identifiers.h"

namespace pierwick {

class SandboxEnvironment {
public:
  using Variables = std::map<std::string, std::string>;

  // HOME, TMPDIR, caches and NX_SOCKET_DIR for the app; creates the private folders and checks the
  // socket folders on the way. Never fails: a folder that cannot be made is skipped, and a socket
  // folder that is not private leaves NX_SOCKET_DIR out.
  static Variables variables(const AppID& app, const std::string& stateDirectory,
                             const std::string& socketBase);
  // <state>/AppData/<lower-case id>.
  static std::string appDataPath(const AppID& app, const std::string& stateDirectory);
  // <state>/Models.
  static std::string modelsPath(const std::string& stateDirectory);
  // The base joined with the first 8 characters of the lower-case id and "-sockets".
  static std::string socketDirectory(const AppID& app, const std::string& socketBase);
  // Whether a Unix socket named by up to `socketNameRoom` bytes fits inside `folder`: the kernel
  // takes socket paths of at most 107 bytes (108 with the closing NUL).
  static constexpr std::size_t socketNameRoom = 32;
  static bool holdsSocketPaths(const std::string& folder);
  // The names `variables` may set; the engine does not count them as the user's configuration.
  // (The names that lead out of a sandbox, the session bus's and the agents', are dropped by the
  // spawn helper whenever it applies one.)
  static const std::set<std::string>& reservedNames();
};

// "$XDG_RUNTIME_DIR/pierwick" when XDG_RUNTIME_DIR names an absolute folder short enough for the
// apps' socket folders in it to hold socket paths, else "/tmp/pierwick-<uid>". Reads the
// environment on every call.
std::string sandboxSocketBase();

// Makes `folder` a folder of this user: created with mode 0700 when nothing is there (set on the
// new folder itself, whatever the umask); an existing one is never changed. Then it must be a
// real folder (not a link) owned by the real user, and with `privateMode` have mode exactly 0700.
// Throws PierwickError (ioError) naming the path when it is not.
void ensureOwnFolder(const std::string& folder, bool privateMode, std::string_view what = "folder");

// Makes `folder` a private folder of this user: ensureOwnFolder with mode 0700 required.
void ensureSocketFolder(const std::string& folder);

}  // namespace pierwick
