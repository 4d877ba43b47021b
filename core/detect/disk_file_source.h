// DiskFileSource: a project folder on disk as a ProjectFileSource. Projects downloaded from GitHub
// are untrusted, so every path is resolved strictly beneath the folder, which is opened once: a
// ".." component, or a symbolic link in any component, gives false, nothing or an empty list, as
// the memory and git sources answer. Only `exists` follows a final link, wherever it points, so
// that ".venv/bin/python" (a link to the system's interpreter) still shows a virtual environment.
// Every call blocks on the file system; none of them fails.
#pragma once

#include <filesystem>

#include "core/detect/project_file_source.h"

namespace pierwick {

class DiskFileSource final : public ProjectFileSource {
public:
  // A root that cannot be opened as a folder gives a source in which nothing exists.
  explicit DiskFileSource(const std::filesystem::path& root);
  ~DiskFileSource() override;
  DiskFileSource(const DiskFileSource&) = delete;
  DiskFileSource& operator=(const DiskFileSource&) = delete;

  bool exists(std::string_view path) const override;
  bool isDirectory(std::string_view path) const override;
  // Opened without blocking (a FIFO in the file's place never holds the read up); a file that
  // grows past `maxBytes` while it is read gives nothing rather than a cut text.
  std::optional<std::string> readText(std::string_view path, std::uint64_t maxBytes) const override;
  std::vector<std::string> list(std::string_view path) const override;
  bool isSymbolicLink(std::string_view path) const override;

private:
  int root_ = -1;  // O_PATH descriptor of the project folder
};

}  // namespace pierwick
