// MemoryFileSource: a project tree held in memory, such as the key files of a repository fetched
// before any download. Every path given is normalised, and every ancestor of a given path becomes
// a folder, so a tree needs only its files listed.
#pragma once

#include <map>
#include <set>

#include "core/detect/project_file_source.h"

namespace pierwick {

class MemoryFileSource final : public ProjectFileSource {
public:
  // `unreadable` names files that exist but cannot be read; `symlinks` names links, which exist
  // and are never followed. When two paths of `files` normalise alike, one of their texts is kept.
  explicit MemoryFileSource(const std::map<std::string, std::string>& files,
                            const std::set<std::string>& directories = {},
                            const std::set<std::string>& unreadable = {},
                            const std::set<std::string>& symlinks = {});

  bool exists(std::string_view path) const override;
  bool isDirectory(std::string_view path) const override;
  // Nothing for a text longer than `maxBytes` or not valid UTF-8, as a disk file would give.
  std::optional<std::string> readText(std::string_view path, std::uint64_t maxBytes) const override;
  std::vector<std::string> list(std::string_view path) const override;
  bool isSymbolicLink(std::string_view path) const override;

  bool operator==(const MemoryFileSource& other) const;

private:
  std::map<std::string, std::string, std::less<>> files_;
  std::set<std::string, std::less<>> directories_;  // never the root
  std::set<std::string, std::less<>> unreadable_;
  std::set<std::string, std::less<>> symlinks_;
};

}  // namespace pierwick
