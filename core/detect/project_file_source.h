// ProjectFileSource: a read-only view of one project tree, addressed by paths relative to its
// root. Detection reads every project through one, so the same code runs over a folder on disk,
// a tree held in memory and one commit of a repository.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pierwick {

// The size limit of every read stack detection makes.
inline constexpr std::uint64_t detectionReadLimit = 262144;

// Cut at "/", empty and "." components dropped, the rest joined with "/". "", ".", "/" and "./"
// all name the root (""); a ".." component stays as it is.
std::string normalizedPath(std::string_view path);
// Both parts normalised, joined with "/" when both are non-empty.
std::string joinPath(std::string_view first, std::string_view second);

// None of the operations fails: every problem is answered with false, nothing or an empty list,
// and the caller treats the file as absent. Paths are normalised first.
class ProjectFileSource {
public:
  virtual ~ProjectFileSource() = default;

  virtual bool exists(std::string_view path) const = 0;
  virtual bool isDirectory(std::string_view path) const = 0;
  // The file's text when it is a regular file of at most `maxBytes` bytes holding UTF-8; a
  // larger file is never cut to the limit.
  virtual std::optional<std::string> readText(std::string_view path,
                                              std::uint64_t maxBytes) const = 0;
  // The names directly inside the folder, in no particular order.
  virtual std::vector<std::string> list(std::string_view path) const = 0;
  virtual bool isSymbolicLink(std::string_view path) const = 0;

  bool isFile(std::string_view path) const {
    return exists(path) && !isDirectory(path) && !isSymbolicLink(path);
  }
};

}  // namespace pierwick
