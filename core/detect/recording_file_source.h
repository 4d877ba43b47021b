// RecordingFileSource: another source with every call written down, for the tests and the
// benchmark that hold the scan to its bounds (which paths it asks for, how many calls it makes).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/detect/project_file_source.h"

namespace pierwick {

class RecordingFileSource final : public ProjectFileSource {
public:
  enum class Operation { exists, isDirectory, readText, list, isSymbolicLink };
  struct Call {
    Operation operation;
    std::string path;  // normalised
  };

  explicit RecordingFileSource(const ProjectFileSource& inner) : inner_(inner) {}

  bool exists(std::string_view path) const override {
    record(Operation::exists, path);
    return inner_.exists(path);
  }
  bool isDirectory(std::string_view path) const override {
    record(Operation::isDirectory, path);
    return inner_.isDirectory(path);
  }
  std::optional<std::string> readText(std::string_view path,
                                      std::uint64_t maxBytes) const override {
    record(Operation::readText, path);
    return inner_.readText(path, maxBytes);
  }
  std::vector<std::string> list(std::string_view path) const override {
    record(Operation::list, path);
    return inner_.list(path);
  }
  bool isSymbolicLink(std::string_view path) const override {
    record(Operation::isSymbolicLink, path);
    return inner_.isSymbolicLink(path);
  }

  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  void record(Operation operation, std::string_view path) const {
    const std::lock_guard lock(mutex_);
    calls_.push_back({operation, normalizedPath(path)});
  }

  const ProjectFileSource& inner_;
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

}  // namespace pierwick
