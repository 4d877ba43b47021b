// The grant store over its two shared state files.
#include "core/sandbox/sandbox_grant_store.h"

#include <algorithm>
#include <chrono>

#include "core/sandbox/protected_location.h"

namespace pierwick {

namespace {

// What a failed save says after its own words: the user-facing part of the failure.
std::string failureText(const std::exception& error) {
  if (const auto* known = dynamic_cast<const PierwickError*>(&error)) {
    return known->message();
  }
  return error.what();
}

}  // namespace

asio::awaitable<std::unique_ptr<SandboxGrantStore>> SandboxGrantStore::open(
    BlockingPool& pool, std::filesystem::path stateDirectory, std::string home,
    SharedStateFile::Now now) {
  auto grants = co_await SharedJSONFile<GrantsFile>::open(
      pool, stateDirectory / grantsFileName, GrantsFile{}, UnreadableFilePolicy::moveAsideOnOpen,
      StateFileAccess::readWrite, SharedJSONFile<GrantsFile>::standardEncoder(),
      SharedJSONFile<GrantsFile>::standardDecoder(), now);
  auto docker = co_await SharedJSONFile<DockerPartsFile>::open(
      pool, stateDirectory / dockerPartsFileName, DockerPartsFile{},
      UnreadableFilePolicy::moveAsideOnOpen, StateFileAccess::readWrite,
      SharedJSONFile<DockerPartsFile>::standardEncoder(),
      SharedJSONFile<DockerPartsFile>::standardDecoder(), now);
  co_return std::unique_ptr<SandboxGrantStore>(
      new SandboxGrantStore(std::move(grants), std::move(docker), std::move(home), std::move(now)));
}

SandboxGrantStore::SandboxGrantStore(std::unique_ptr<SharedJSONFile<GrantsFile>> file,
                                     std::unique_ptr<SharedJSONFile<DockerPartsFile>> dockerFile,
                                     std::string home, SharedStateFile::Now now)
    : file_(std::move(file)),
      dockerFile_(std::move(dockerFile)),
      home_(std::move(home)),
      now_(std::move(now)) {}

asio::awaitable<std::vector<FolderGrant>> SandboxGrantStore::grants(AppID app) {
  const GrantsFile file = co_await file_->read();
  const auto found = file.find(app.description());
  std::vector<FolderGrant> result;
  if (found != file.end()) {
    result = found->second;
  }
  std::stable_sort(
      result.begin(), result.end(),
      [](const FolderGrant& left, const FolderGrant& right) { return left.path < right.path; });
  co_return result;
}

asio::awaitable<std::map<std::string, DockerPart>> SandboxGrantStore::dockerParts(AppID app) {
  const DockerPartsFile file = co_await dockerFile_->read();
  const auto found = file.find(app.description());
  co_return found == file.end() ? std::map<std::string, DockerPart>{} : found->second.parts;
}

asio::awaitable<void> SandboxGrantStore::grant(AppID app, std::string folder,
                                               FolderGrant::Access access) {
  if (const std::optional<std::string> place = ProtectedLocation::grantRefusal(folder, home_)) {
    throw PierwickError(PierwickError::Code::notPermitted,
                        "Pierwick doesn't give apps access to " + *place + ".", {{"path", folder}});
  }
  // Whole seconds: what the file keeps is what the caller sees.
  const Date grantedAt = std::chrono::floor<std::chrono::seconds>(now_());
  GrantsChange change = insertGrant(app, resolvedPath(folder), access, grantedAt);
  co_await saveGrants(std::move(change));
}

asio::awaitable<void> SandboxGrantStore::revoke(AppID app, std::string path) {
  std::string canonicalFolder = resolvedPath(path);
  GrantsChange change = removeGrant(app, std::move(path), std::move(canonicalFolder));
  co_await saveGrants(std::move(change));
}

asio::awaitable<void> SandboxGrantStore::forget(AppID app) {
  GrantsChange change = removeAllGrants(app);
  co_await saveGrants(std::move(change));
  std::map<std::string, DockerPart> none;
  co_await saveDockerParts(std::move(none), app);
}

asio::awaitable<void> SandboxGrantStore::saveGrants(GrantsChange change) {
  try {
    auto body = [&change](GrantsFile& file) { change(file); };
    co_await file_->update(std::move(body));
  } catch (const std::exception& error) {
    throw PierwickError(PierwickError::Code::ioError,
                        "could not save folder access: " + failureText(error));
  }
}

asio::awaitable<void> SandboxGrantStore::saveDockerParts(std::map<std::string, DockerPart> parts,
                                                         AppID app) {
  const std::string key = app.description();
  try {
    auto body = [&parts, &key](DockerPartsFile& file) {
      if (parts.empty()) {
        file.erase(key);
      } else {
        file[key] = StoredDockerParts{parts};
      }
    };
    co_await dockerFile_->update(std::move(body));
  } catch (const std::exception& error) {
    throw PierwickError(PierwickError::Code::ioError,
                        "could not save the app's Docker parts: " + failureText(error));
  }
}

SandboxGrantStore::GrantsChange SandboxGrantStore::insertGrant(AppID app,
                                                               std::string canonicalFolder,
                                                               FolderGrant::Access access,
                                                               Date grantedAt) {
  return [key = app.description(), canonicalFolder = std::move(canonicalFolder), access,
          grantedAt](GrantsFile& file) {
    std::vector<FolderGrant>& list = file[key];
    const auto found = std::find_if(list.begin(), list.end(), [&](const FolderGrant& grant) {
      return grant.path == canonicalFolder;
    });
    if (found == list.end()) {
      list.push_back(FolderGrant{canonicalFolder, access, grantedAt});
    } else if (access == FolderGrant::Access::readWrite) {
      found->access = FolderGrant::Access::readWrite;
    }
  };
}

SandboxGrantStore::GrantsChange SandboxGrantStore::removeGrant(AppID app, std::string path,
                                                               std::string canonicalFolder) {
  return [key = app.description(), path = std::move(path),
          canonicalFolder = std::move(canonicalFolder)](GrantsFile& file) {
    const auto found = file.find(key);
    if (found == file.end()) {
      return;
    }
    std::erase_if(found->second, [&](const FolderGrant& grant) {
      return grant.path == path || grant.path == canonicalFolder;
    });
    if (found->second.empty()) {
      file.erase(found);
    }
  };
}

SandboxGrantStore::GrantsChange SandboxGrantStore::removeAllGrants(AppID app) {
  return [key = app.description()](GrantsFile& file) { file.erase(key); };
}

void to_json(json& value, const StoredDockerParts& stored) {
  value = json::object();
  for (const auto& [service, part] : stored.parts) {
    value[service] = part;
  }
}

void from_json(const json& value, StoredDockerParts& stored) {
  stored.parts.clear();
  if (value.is_object()) {
    stored.parts = value.get<std::map<std::string, DockerPart>>();
  } else if (value.is_array()) {
    // The older form: only the names of the services.
    for (const json& name : value) {
      if (name.is_string()) {
        stored.parts[name.get<std::string>()] = DockerPart{"", std::nullopt};
      }
    }
  }
}

}  // namespace pierwick
