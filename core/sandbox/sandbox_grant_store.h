// SandboxGrantStore: what outlives a sandboxed app's processes. Per app, the folders the user let
// it open outside its own places ("sandbox-grants.json") and the services of its configuration
// that run Docker, which the GitHub-app setup clears and later puts back
// ("sandbox-docker-parts.json"). Both files sit in the state folder and are shared with other
// Pierwick processes through SharedJSONFile; the store keeps nothing of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/identifiers.h"
#include "core/sandbox/docker_part.h"
#include "core/sandbox/folder_grant.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

struct StoredDockerParts {
  std::map<std::string, DockerPart> parts;  // by service name
  bool operator==(const StoredDockerParts&) const = default;
};

class SandboxGrantStore {
public:
  // App key (the lower-case UUID) → grants in the order they were first given.
  using GrantsFile = std::map<std::string, std::vector<FolderGrant>>;
  using DockerPartsFile = std::map<std::string, StoredDockerParts>;
  using GrantsChange = std::function<void(GrantsFile&)>;

  static constexpr const char* grantsFileName = "sandbox-grants.json";
  static constexpr const char* dockerPartsFileName = "sandbox-docker-parts.json";

  // Never fails: an undecodable file is moved aside at once, and a file that cannot be locked is
  // left for the first save to report.
  static asio::awaitable<std::unique_ptr<SandboxGrantStore>> open(
      BlockingPool& pool, std::filesystem::path stateDirectory, std::string home,
      SharedStateFile::Now now = currentDate);

  // Reads never fail: a missing, locked or undecodable file reads as empty.
  // The app's grants, by path.
  asio::awaitable<std::vector<FolderGrant>> grants(AppID app);
  asio::awaitable<std::map<std::string, DockerPart>> dockerParts(AppID app);

  // Gives `app` access to `folder`, kept in its canonical form. A folder granted before keeps its
  // grant and date; read/write replaces read, read never replaces read/write. Throws
  // PierwickError notPermitted for a protected place (nothing written), ioError when saving fails.
  asio::awaitable<void> grant(AppID app, std::string folder, FolderGrant::Access access);
  // Removes the grants of `path`, given as the link it was granted through or as its target.
  asio::awaitable<void> revoke(AppID app, std::string path);
  // Removes the app's grants, then (only when that worked) its Docker parts.
  asio::awaitable<void> forget(AppID app);
  // One read-modify-write of the whole grants file; the file is rewritten even when unchanged.
  asio::awaitable<void> saveGrants(GrantsChange change);
  // An empty map removes the app's member.
  asio::awaitable<void> saveDockerParts(std::map<std::string, DockerPart> parts, AppID app);

  // The changes of the grants map the operations above make.
  static GrantsChange insertGrant(AppID app, std::string canonicalFolder,
                                  FolderGrant::Access access, Date grantedAt);
  static GrantsChange removeGrant(AppID app, std::string path, std::string canonicalFolder);
  static GrantsChange removeAllGrants(AppID app);

private:
  SandboxGrantStore(std::unique_ptr<SharedJSONFile<GrantsFile>> file,
                    std::unique_ptr<SharedJSONFile<DockerPartsFile>> dockerFile, std::string home,
                    SharedStateFile::Now now);

  std::unique_ptr<SharedJSONFile<GrantsFile>> file_;
  std::unique_ptr<SharedJSONFile<DockerPartsFile>> dockerFile_;
  const std::string home_;
  SharedStateFile::Now now_;
};

// Written as the bare map of parts. Read also from a list of service names (parts with empty
// commands); any other form reads as no parts.
void to_json(json& value, const StoredDockerParts& stored);
void from_json(const json& value, StoredDockerParts& stored);

}  // namespace pierwick
