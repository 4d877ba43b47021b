// AppRegistry: "registry.json", the list of registered apps, shared by every process that uses
// the state folder. Each read sees the file as it is on disk; each change runs inside the file's
// locked read-modify-write and writes the whole list back.
//
// An element this version cannot read (no valid "id" or "projectPath") is kept exactly as it was
// and written back, but never loaded, so one damaged entry hides no other app. Only a file that
// is not a JSON array counts as unreadable; it is moved aside when the registry opens.
#pragma once

#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/json.h"
#include "core/model/registered_app.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

// One element of the file: an app, or an element kept as written.
using RegistryElement = std::variant<RegisteredApp, json>;
using RegistryList = std::vector<RegistryElement>;

// The list changes, applied to the stored list inside an update.
namespace registryChanges {
// The stored entry whose folder, in canonical form now, is `entry.projectPath` (already
// canonical); without one, `entry` appended. Touches the file system.
RegisteredApp findOrAppend(RegistryList& list, const RegisteredApp& entry);
// Replaces the first entry with the same id, or appends it.
void replaceOrAppend(RegistryList& list, const RegisteredApp& entry);
// Removes every entry with that id.
void removeEntries(RegistryList& list, const AppID& app);
}  // namespace registryChanges

// The readable apps of the list, in order.
std::vector<RegisteredApp> appsOf(const RegistryList& list);

class AppRegistry {
public:
  // Opens the file, moving aside one that is not a JSON array. Never fails.
  static asio::awaitable<std::unique_ptr<AppRegistry>> open(BlockingPool& pool,
                                                            std::filesystem::path file);

  // The registered apps; none for a missing or unreadable file.
  asio::awaitable<std::vector<RegisteredApp>> apps();
  // The entry that stands for the new entry's folder, stored now if there was none.
  asio::awaitable<RegisteredApp> findOrAppend(RegisteredApp entry);
  asio::awaitable<void> replaceOrAppend(RegisteredApp entry);
  asio::awaitable<void> removeEntries(AppID app);

  SharedJSONFile<RegistryList>& file() { return *file_; }

private:
  explicit AppRegistry(std::unique_ptr<SharedJSONFile<RegistryList>> file)
      : file_(std::move(file)) {}

  std::unique_ptr<SharedJSONFile<RegistryList>> file_;
};

// The file's exact layout: a pretty array, sorted keys, "/" written as "\/".
std::string encodeRegistry(const RegistryList& list);
// Throws unless the bytes are a JSON array; unreadable elements are kept raw and logged.
RegistryList decodeRegistry(std::string_view bytes);

}  // namespace pierwick
