// ResourceBundle: the folder "PierwickCore_PierwickCore.bundle" that holds the engine library's
// read-only data files (the Discover categories, the catalogue of private services). Those
// subsystems put their files in core/resources/bundle/; the build copies them beside the programs
// in build/bin, and an installation puts them under share/pierwick.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pierwick {

class ResourceBundle {
public:
  static constexpr std::string_view folderName = "PierwickCore_PierwickCore.bundle";

  explicit ResourceBundle(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  // The path of the data file `name` in the bundle; whether it exists is the caller's question.
  std::filesystem::path file(std::string_view name) const { return folder_ / name; }

  // The bundle in the first of `candidates` that holds one that opens as a folder.
  static std::optional<ResourceBundle> find(const std::vector<std::filesystem::path>& candidates);

  // Where the bundle is looked for, in this order: the program's folder, "../share/pierwick"
  // beside it, then the same two beside the file holding the library's code when that is another
  // one (a shared build of the library).
  static std::vector<std::filesystem::path> candidateFolders();

  bool operator==(const ResourceBundle&) const = default;

private:
  std::filesystem::path folder_;
};

// The library's bundle, found at the first use from any thread and kept for the process's life.
// Without one the program cannot work and stops at once: "unable to find bundle named
// PierwickCore_PierwickCore".
const ResourceBundle& resourceBundle();

}  // namespace pierwick
