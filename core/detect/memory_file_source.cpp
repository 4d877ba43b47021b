#include "core/detect/memory_file_source.h"

#include "core/base/utf8.h"

namespace pierwick {
namespace {

void addAncestors(std::string_view path, std::set<std::string, std::less<>>& directories) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    directories.emplace(path.substr(0, slash));
  }
}

std::set<std::string, std::less<>> normalizedSet(const std::set<std::string>& paths) {
  std::set<std::string, std::less<>> normalized;
  for (const std::string& path : paths) {
    normalized.insert(normalizedPath(path));
  }
  return normalized;
}

std::string_view pathOf(const std::string& path) { return path; }
std::string_view pathOf(const std::pair<const std::string, std::string>& file) {
  return file.first;
}

// The first component of every path of `paths` beneath `prefix` ("" or a folder path and "/").
// The paths are sorted, so those beneath the prefix stand together from its lower bound, and the
// first path under "child/" skips the rest of that subtree: they all sort before "child0", and
// siblings such as "child.txt" sort before "child/".
void addChildNames(const auto& paths, const std::string& prefix, std::set<std::string>& names) {
  auto item = paths.lower_bound(prefix);
  while (item != paths.end()) {
    const std::string_view path = pathOf(*item);
    if (!path.starts_with(prefix)) {
      break;
    }
    const std::string_view rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (!rest.empty()) {
      names.emplace(rest.substr(0, slash));
    }
    if (slash == std::string_view::npos) {
      ++item;
    } else {
      item = paths.lower_bound(prefix + std::string(rest.substr(0, slash)) + "0");
    }
  }
}

}  // namespace

MemoryFileSource::MemoryFileSource(const std::map<std::string, std::string>& files,
                                   const std::set<std::string>& directories,
                                   const std::set<std::string>& unreadable,
                                   const std::set<std::string>& symlinks)
    : directories_(normalizedSet(directories)),
      unreadable_(normalizedSet(unreadable)),
      symlinks_(normalizedSet(symlinks)) {
  for (const auto& [path, text] : files) {
    files_.insert_or_assign(normalizedPath(path), text);
  }
  for (const auto& [path, text] : files_) {
    addAncestors(path, directories_);
  }
  for (const auto* paths : {&directories_, &unreadable_, &symlinks_}) {
    const std::set<std::string, std::less<>> copy = *paths;
    for (const std::string& path : copy) {
      addAncestors(path, directories_);
    }
  }
  directories_.erase("");
}

bool MemoryFileSource::exists(std::string_view path) const {
  const std::string normalized = normalizedPath(path);
  return normalized.empty() || files_.contains(normalized) || directories_.contains(normalized) ||
         unreadable_.contains(normalized) || symlinks_.contains(normalized);
}

bool MemoryFileSource::isDirectory(std::string_view path) const {
  const std::string normalized = normalizedPath(path);
  return normalized.empty() || directories_.contains(normalized);
}

std::optional<std::string> MemoryFileSource::readText(std::string_view path,
                                                      std::uint64_t maxBytes) const {
  const auto found = files_.find(normalizedPath(path));
  if (found == files_.end() || found->second.size() > maxBytes || !isValidUTF8(found->second)) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<std::string> MemoryFileSource::list(std::string_view path) const {
  const std::string normalized = normalizedPath(path);
  if (!isDirectory(normalized)) {
    return {};
  }
  const std::string prefix = normalized.empty() ? "" : normalized + "/";
  std::set<std::string> names;
  addChildNames(files_, prefix, names);
  addChildNames(directories_, prefix, names);
  addChildNames(unreadable_, prefix, names);
  addChildNames(symlinks_, prefix, names);
  return {names.begin(), names.end()};
}

bool MemoryFileSource::operator==(const MemoryFileSource& other) const {
  return files_ == other.files_ && directories_ == other.directories_ &&
         unreadable_ == other.unreadable_ && symlinks_ == other.symlinks_;
}

bool MemoryFileSource::isSymbolicLink(std::string_view path) const {
  return symlinks_.contains(normalizedPath(path));
}

}  // namespace pierwick
