#include "core/resources/resource_bundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/base/logger.h"
#include "core/state/canonical_path.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

// Its address tells dladdr which file holds the library's code.
void libraryAnchor() {}

void addFolderAndShare(const fs::path& file, std::vector<fs::path>& folders) {
  if (file.empty()) {
    return;
  }
  const fs::path folder = fs::path(canonicalPath(file.string())).parent_path();
  for (const fs::path& candidate :
       {folder, fs::path(standardisedPath((folder / ".." / "share" / "pierwick").string()))}) {
    if (std::ranges::find(folders, candidate) == folders.end()) {
      folders.push_back(candidate);
    }
  }
}

bool opensAsFolder(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  ::close(descriptor);
  return true;
}

}  // namespace

std::optional<ResourceBundle> ResourceBundle::find(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    const fs::path bundle = candidate / folderName;
    if (opensAsFolder(bundle)) {
      return ResourceBundle(bundle);
    }
  }
  return std::nullopt;
}

std::vector<fs::path> ResourceBundle::candidateFolders() {
  std::vector<fs::path> folders;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    addFolderAndShare(program, folders);
  }
  Dl_info library{};
  if (::dladdr(reinterpret_cast<const void*>(&libraryAnchor), &library) != 0 &&
      library.dli_fname != nullptr) {
    addFolderAndShare(library.dli_fname, folders);
  }
  return folders;
}

const ResourceBundle& resourceBundle() {
  // A function-local static: the first user searches, and any other thread that arrives
  // meanwhile waits for its answer.
  static const ResourceBundle bundle = [] {
    std::optional<ResourceBundle> found = ResourceBundle::find(ResourceBundle::candidateFolders());
    if (!found) {
      constexpr std::string_view message = "unable to find bundle named PierwickCore_PierwickCore";
      Logger("resources").fault("{}", message);
      std::abort();
    }
    return std::move(*found);
  }();
  return bundle;
}

}  // namespace pierwick
