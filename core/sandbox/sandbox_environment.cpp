// The private folders and variables of sandboxed apps.
#include "core/sandbox/sandbox_environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/base/pierwick_error.h"

namespace pierwick {

std::string SandboxEnvironment::appDataPath(const AppID& app, const std::string& stateDirectory) {
  return stateDirectory + "/AppData/" + app.description();
}

std::string SandboxEnvironment::modelsPath(const std::string& stateDirectory) {
  return stateDirectory + "/Models";
}

bool SandboxEnvironment::holdsSocketPaths(const std::string& folder) {
  return folder.size() + 1 + socketNameRoom < sizeof(sockaddr_un::sun_path);
}

std::string SandboxEnvironment::socketDirectory(const AppID& app, const std::string& socketBase) {
  return socketBase + "/" + app.description().substr(0, 8) + "-sockets";
}

const std::set<std::string>& SandboxEnvironment::reservedNames() {
  static const std::set<std::string> names = {"HOME",
                                              "TMPDIR",
                                              "XDG_CACHE_HOME",
                                              "HF_HOME",
                                              "HUGGINGFACE_HUB_CACHE",
                                              "TRANSFORMERS_CACHE",
                                              "TORCH_HOME",
                                              "npm_config_logs_dir",
                                              "NX_SOCKET_DIR",
                                              "NX_DAEMON",
                                              "PYTHONPYCACHEPREFIX"};
  return names;
}

SandboxEnvironment::Variables SandboxEnvironment::variables(const AppID& app,
                                                            const std::string& stateDirectory,
                                                            const std::string& socketBase) {
  const std::string appData = appDataPath(app, stateDirectory);
  const std::string home = appData + "/.home";
  const std::string temporary = appData + "/.tmp";
  const std::string models = modelsPath(stateDirectory);
  const std::string huggingFace = models + "/huggingface";

  for (const std::string& folder :
       {home + "/.cache", temporary, huggingFace + "/hub", models + "/torch"}) {
    std::error_code ignored;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ignored))) {
      std::filesystem::create_directories(folder, ignored);
    }
  }

  Variables result = {
      {"HOME", home},
      {"TMPDIR", temporary + "/"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"HF_HOME", huggingFace},
      {"HUGGINGFACE_HUB_CACHE", huggingFace + "/hub"},
      {"TRANSFORMERS_CACHE", huggingFace + "/hub"},
      {"TORCH_HOME", models + "/torch"},
      {"npm_config_logs_dir", home + "/.npm/_logs"},
      {"PYTHONPYCACHEPREFIX", home + "/.cache/pycache"},
      {"NX_DAEMON", "false"},
  };
  const std::string sockets = socketDirectory(app, socketBase);
  if (!holdsSocketPaths(sockets)) {
    // The app's servers could not bind their sockets there; better that they pick their own.
    return result;
  }
  try {
    ensureSocketFolder(socketBase);
    ensureSocketFolder(sockets);
    result["NX_SOCKET_DIR"] = sockets;
  } catch (const PierwickError&) {
    // A socket folder another user could reach is worse than none: the app goes without.
  }
  return result;
}

std::string sandboxSocketBase() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string base = runtime;
    while (base.size() > 1 && base.ends_with('/')) {
      base.pop_back();
    }
    base += "/pierwick";
    // Any app's socket folder has the same length: the base, "/", 8 characters, "-sockets".
    if (SandboxEnvironment::holdsSocketPaths(base + "/00000000-sockets")) {
      return base;
    }
  }
  return "/tmp/pierwick-" + std::to_string(getuid());
}

namespace {

PierwickError withPath(PierwickError error, const std::string& path) {
  PierwickError::Details details = error.details();
  details.emplace(std::string(detailKey::path), path);
  return PierwickError(error.code(), error.message(), std::move(details));
}

}  // namespace

void ensureOwnFolder(const std::string& folder, bool privateMode, std::string_view what) {
  // A folder this call made is set to 0700 through its own descriptor; one that appeared in the
  // meantime, or was there before, is only looked at.
  if (mkdir(folder.c_str(), 0700) == 0) {
    const int made = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool set = made >= 0 && fchmod(made, 0700) == 0;
    const int error = errno;
    if (made >= 0) {
      close(made);
    }
    if (!set) {
      throw withPath(
          PierwickError::posix(
              fmt::format("could not set the permissions of the {} {}", what, folder), error),
          folder);
    }
  } else if (errno != EEXIST) {
    throw withPath(
        PierwickError::posix(fmt::format("could not create the {} {}", what, folder), errno),
        folder);
  }
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0) {
    throw withPath(
        PierwickError::posix(fmt::format("could not read the {} {}", what, folder), errno), folder);
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
      (privateMode && (status.st_mode & 07777) != 0700)) {
    throw PierwickError(
        PierwickError::Code::ioError,
        fmt::format("The {} {} isn't a {}folder of this user (it must be a real folder, not a "
                    "link, owned by this user{}).",
                    what, folder, privateMode ? "private " : "",
                    privateMode ? " with mode 0700" : ""),
        {{std::string(detailKey::path), folder}});
  }
}

void ensureSocketFolder(const std::string& folder) {
  ensureOwnFolder(folder, true, "socket folder");
}

}  // namespace pierwick
