// LibraryStore: the library entries of all apps in "library.json" of the state folder, shared by
// every thread and process through SharedJSONFile (policy preserve, "library.json.lock"), and the
// app files kept beside it: "icons/<uuid>.png", "icons/<uuid>-auto.png" and the app's dependency
// report. Every operation reads the file anew; nothing is cached.
//
// The change, keep and edit functions run on the BlockingPool while both locks are held: they
// must not call the store again. A keep function that reads "registry.json" takes that file's
// lock after this one's, never the other way round.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/identifiers.h"
#include "core/library/library_file.h"
#include "core/state/shared_json_file.h"

namespace pierwick {

class LibraryStore {
public:
  using Clock = std::function<LibraryDate()>;
  // Removes an app's dependency report; the report store owns that file's name and format.
  using RemoveDependencyReport = std::function<void(AppID)>;

  static constexpr std::string_view fileName = "library.json";

  // Makes the folder and lock file, and moves an undecodable "library.json" aside. Never fails.
  static asio::awaitable<std::unique_ptr<LibraryStore>> open(
      BlockingPool& pool, const std::filesystem::path& stateFolder, Clock clock,
      RemoveDependencyReport removeDependencyReport);

  const std::filesystem::path& fileURL() const { return file_->url(); }
  const std::filesystem::path& iconsDirectory() const { return iconsDirectory_; }
  // "health" beside "library.json": where the dependency reports live.
  std::filesystem::path dependencyReportsDirectory() const;
  std::filesystem::path iconURL(AppID app) const;
  std::filesystem::path autoIconURL(AppID app) const;
  // Where an undecodable file was moved by this instance, if it was.
  std::optional<std::filesystem::path> movedAside() const { return file_->movedAside(); }

  // Reads never fail: a missing or unreadable file is the empty library.
  asio::awaitable<std::optional<LibraryEntry>> entry(AppID app);
  asio::awaitable<std::map<AppID, LibraryEntry>> entries();

  // The writes fail with the shared file's PierwickError; the file then keeps its content.
  //
  // Changes the app's entry, made first (dated by the clock, with a new sync id) when missing,
  // and always writes. Returns the entry as stored.
  asio::awaitable<LibraryEntry> update(AppID app, std::function<void(LibraryEntry&)> change);
  // Changes an existing entry; writes only when `change` answers true. False without an entry.
  asio::awaitable<bool> updateExisting(AppID app, std::function<bool(LibraryEntry&)> change);
  asio::awaitable<void> editAll(std::function<void(LibraryFile&)> change);
  // Removes the entry (writing only when there was one), then the app's files.
  asio::awaitable<void> remove(AppID app);
  // Adds an entry for each app without one; writes only when one was added.
  asio::awaitable<void> ensureEntries(std::vector<AppID> apps, LibraryDate dateAdded);
  // Removes the entries of apps outside `keep()`, then their files. An empty set changes nothing:
  // it more likely means an unreadable registry than a library to empty.
  asio::awaitable<void> prune(std::function<std::set<AppID>()> keep);
  // Every entry's sync id, giving one to the entries that lack it.
  asio::awaitable<std::map<AppID, Uuid>> syncIDs();
  // Stores `replacement` only when the stored entry still equals `expected` and they differ.
  asio::awaitable<bool> replaceEntry(AppID app, LibraryEntry expected, LibraryEntry replacement);

  // Removes the app's two icons and its dependency report, each failure ignored. Blocking.
  void deleteAppFiles(AppID app) const;

private:
  using File = SharedJSONFile<LibraryFile>;

  LibraryStore(BlockingPool& pool, std::unique_ptr<File> file, Clock clock,
               RemoveDependencyReport removeDependencyReport);

  asio::awaitable<void> deleteAppFilesOnPool(const std::vector<AppID>& apps);

  BlockingPool& pool_;
  std::unique_ptr<File> file_;
  std::filesystem::path iconsDirectory_;
  Clock clock_;
  RemoveDependencyReport removeDependencyReport_;
};

}  // namespace pierwick
