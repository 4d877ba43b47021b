// Folder containment of canonical paths.
#include "spawn-helper/rules/path_containment.h"

namespace pierwick::sandbox {

bool liesIn(std::string_view path, std::string_view folder) {
  if (folder == "/") {
    return path.starts_with('/');
  }
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace pierwick::sandbox
