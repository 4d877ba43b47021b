// When a path lies in a folder, the one containment rule of the sandbox: the engine's policy and
// the spawn helper's reading of a profile must give the same answer for every path.
#pragma once

#include <string_view>

namespace pierwick::sandbox {

// True when `path` equals `folder` or lies below it; a bare text prefix never counts ("/ab" is
// not in "/a"). Every absolute path lies in "/". Both paths are canonical.
bool liesIn(std::string_view path, std::string_view folder);

}  // namespace pierwick::sandbox
