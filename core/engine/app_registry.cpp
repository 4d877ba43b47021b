#include "core/engine/app_registry.h"

#include <algorithm>

#include "core/base/logger.h"
#include "core/state/canonical_path.h"

namespace pierwick {

namespace {

const Logger logger("state");

}  // namespace

namespace registryChanges {

RegisteredApp findOrAppend(RegistryList& list, const RegisteredApp& entry) {
  for (const RegistryElement& element : list) {
    const auto* stored = std::get_if<RegisteredApp>(&element);
    // Stored paths are canonicalised again: a folder may since be reached through a link.
    if (stored && canonicalPath(stored->projectPath) == entry.projectPath) {
      return *stored;
    }
  }
  list.emplace_back(entry);
  return entry;
}

void replaceOrAppend(RegistryList& list, const RegisteredApp& entry) {
  const auto found =
      std::find_if(list.begin(), list.end(), [&entry](const RegistryElement& element) {
        const auto* stored = std::get_if<RegisteredApp>(&element);
        return stored && stored->id == entry.id;
      });
  if (found == list.end()) {
    list.emplace_back(entry);
  } else {
    *found = entry;
  }
}

void removeEntries(RegistryList& list, const AppID& app) {
  std::erase_if(list, [&app](const RegistryElement& element) {
    const auto* stored = std::get_if<RegisteredApp>(&element);
    return stored && stored->id == app;
  });
}

}  // namespace registryChanges

std::vector<RegisteredApp> appsOf(const RegistryList& list) {
  std::vector<RegisteredApp> apps;
  for (const RegistryElement& element : list) {
    if (const auto* app = std::get_if<RegisteredApp>(&element)) {
      apps.push_back(*app);
    }
  }
  return apps;
}

std::string encodeRegistry(const RegistryList& list) {
  json array = json::array();
  for (const RegistryElement& element : list) {
    std::visit([&array](const auto& entry) { array.push_back(json(entry)); }, element);
  }
  return prettyJSON(array);
}

// The file keeps the same bytes until it changes, and the shared file decodes each new content
// once, so an unreadable element is logged once per content.
RegistryList decodeRegistry(std::string_view bytes) {
  const json array = json::parse(bytes);
  if (!array.is_array()) {
    throw DecodeError("the registry is a JSON array");
  }
  RegistryList list;
  for (const json& element : array) {
    if (std::optional<RegisteredApp> app = decodeRegisteredApp(element)) {
      list.emplace_back(std::move(*app));
    } else {
      logger.error(
          "registry.json holds an entry without a readable id or project path; kept "
          "unchanged: {}",
          element.dump());
      list.emplace_back(element);
    }
  }
  return list;
}

asio::awaitable<std::unique_ptr<AppRegistry>> AppRegistry::open(BlockingPool& pool,
                                                                std::filesystem::path file) {
  RegistryList empty;
  std::unique_ptr<SharedJSONFile<RegistryList>> shared =
      co_await SharedJSONFile<RegistryList>::open(
          pool, std::move(file), std::move(empty), UnreadableFilePolicy::moveAsideOnOpen,
          StateFileAccess::readWrite, encodeRegistry, decodeRegistry);
  co_return std::unique_ptr<AppRegistry>(new AppRegistry(std::move(shared)));
}

asio::awaitable<std::vector<RegisteredApp>> AppRegistry::apps() {
  const RegistryList list = co_await file_->read();
  co_return appsOf(list);
}

asio::awaitable<RegisteredApp> AppRegistry::findOrAppend(RegisteredApp entry) {
  auto change = [&entry](RegistryList& list) { return registryChanges::findOrAppend(list, entry); };
  co_return co_await file_->update(std::move(change));
}

asio::awaitable<void> AppRegistry::replaceOrAppend(RegisteredApp entry) {
  auto change = [&entry](RegistryList& list) { registryChanges::replaceOrAppend(list, entry); };
  co_await file_->update(std::move(change));
}

asio::awaitable<void> AppRegistry::removeEntries(AppID app) {
  auto change = [&app](RegistryList& list) { registryChanges::removeEntries(list, app); };
  co_await file_->update(std::move(change));
}

}  // namespace pierwick
