#include "core/library/library_store.h"

#include <memory>
#include <system_error>
#include <utility>

namespace pierwick {
namespace {

LibraryEntry newEntry(LibraryDate dateAdded) {
  LibraryEntry entry(dateAdded);
  entry.syncID = Uuid::random();
  return entry;
}

}  // namespace

asio::awaitable<std::unique_ptr<LibraryStore>> LibraryStore::open(
    BlockingPool& pool, const std::filesystem::path& stateFolder, Clock clock,
    RemoveDependencyReport removeDependencyReport) {
  File::Encode encode = [encoder = std::make_shared<LibraryFileEncoder>()](
                            const LibraryFile& library) { return encoder->encode(library); };
  File::Decode decode = decodeLibraryFile;
  LibraryFile empty;
  std::unique_ptr<File> file = co_await File::open(
      pool, stateFolder / fileName, std::move(empty), UnreadableFilePolicy::preserve,
      StateFileAccess::readWrite, std::move(encode), std::move(decode));
  co_return std::unique_ptr<LibraryStore>(
      new LibraryStore(pool, std::move(file), std::move(clock), std::move(removeDependencyReport)));
}

LibraryStore::LibraryStore(BlockingPool& pool, std::unique_ptr<File> file, Clock clock,
                           RemoveDependencyReport removeDependencyReport)
    : pool_(pool),
      file_(std::move(file)),
      iconsDirectory_(file_->url().parent_path() / "icons"),
      clock_(std::move(clock)),
      removeDependencyReport_(std::move(removeDependencyReport)) {}

std::filesystem::path LibraryStore::dependencyReportsDirectory() const {
  return fileURL().parent_path() / "health";
}

std::filesystem::path LibraryStore::iconURL(AppID app) const {
  return iconsDirectory_ / (app.raw.lowercaseText() + ".png");
}

std::filesystem::path LibraryStore::autoIconURL(AppID app) const {
  return iconsDirectory_ / (app.raw.lowercaseText() + "-auto.png");
}

asio::awaitable<std::optional<LibraryEntry>> LibraryStore::entry(AppID app) {
  LibraryFile library = co_await file_->read();
  const auto found = library.entries.find(app);
  if (found == library.entries.end()) {
    co_return std::nullopt;
  }
  co_return std::move(found->second);
}

asio::awaitable<std::map<AppID, LibraryEntry>> LibraryStore::entries() {
  LibraryFile library = co_await file_->read();
  co_return std::move(library.entries);
}

asio::awaitable<LibraryEntry> LibraryStore::update(AppID app,
                                                   std::function<void(LibraryEntry&)> change) {
  // Read before the locks are taken.
  const LibraryDate now = clock_();
  auto body = [app, now, &change](LibraryFile& library) {
    auto found = library.entries.find(app);
    if (found == library.entries.end()) {
      found = library.entries.emplace(app, newEntry(now)).first;
    }
    change(found->second);
    return found->second;
  };
  co_return co_await file_->update(std::move(body));
}

asio::awaitable<bool> LibraryStore::updateExisting(AppID app,
                                                   std::function<bool(LibraryEntry&)> change) {
  auto body = [app, &change](LibraryFile& library) {
    const auto found = library.entries.find(app);
    if (found == library.entries.end()) {
      return false;
    }
    LibraryEntry changed = found->second;
    if (!change(changed)) {
      return false;
    }
    found->second = std::move(changed);
    return true;
  };
  co_return co_await file_->update(IfUndecodable::proceed, std::move(body));
}

asio::awaitable<void> LibraryStore::editAll(std::function<void(LibraryFile&)> change) {
  auto body = [&change](LibraryFile& library) { change(library); };
  co_await file_->update(std::move(body));
}

asio::awaitable<void> LibraryStore::remove(AppID app) {
  auto body = [app](LibraryFile& library) { return library.entries.erase(app) > 0; };
  co_await file_->update(IfUndecodable::proceed, std::move(body));
  const std::vector<AppID> removed{app};
  co_await deleteAppFilesOnPool(removed);
}

asio::awaitable<void> LibraryStore::ensureEntries(std::vector<AppID> apps, LibraryDate dateAdded) {
  auto body = [&apps, dateAdded](LibraryFile& library) {
    bool added = false;
    for (const AppID app : apps) {
      added = library.entries.try_emplace(app, newEntry(dateAdded)).second || added;
    }
    return added;
  };
  co_await file_->update(IfUndecodable::proceed, std::move(body));
}

asio::awaitable<void> LibraryStore::prune(std::function<std::set<AppID>()> keep) {
  std::vector<AppID> removed;
  auto body = [&keep, &removed](LibraryFile& library) {
    const std::set<AppID> kept = keep();
    if (kept.empty()) {
      return false;
    }
    for (auto entry = library.entries.begin(); entry != library.entries.end();) {
      if (kept.contains(entry->first)) {
        ++entry;
      } else {
        removed.push_back(entry->first);
        entry = library.entries.erase(entry);
      }
    }
    return !removed.empty();
  };
  co_await file_->update(IfUndecodable::proceed, std::move(body));
  co_await deleteAppFilesOnPool(removed);
}

asio::awaitable<std::map<AppID, Uuid>> LibraryStore::syncIDs() {
  std::map<AppID, Uuid> ids;
  auto body = [&ids](LibraryFile& library) {
    bool given = false;
    for (auto& [app, entry] : library.entries) {
      if (!entry.syncID) {
        entry.syncID = Uuid::random();
        given = true;
      }
      ids.emplace(app, *entry.syncID);
    }
    return given;
  };
  co_await file_->update(IfUndecodable::proceed, std::move(body));
  co_return ids;
}

asio::awaitable<bool> LibraryStore::replaceEntry(AppID app, LibraryEntry expected,
                                                 LibraryEntry replacement) {
  auto body = [app, &expected, &replacement](LibraryFile& library) {
    const auto found = library.entries.find(app);
    if (found == library.entries.end() || found->second != expected || replacement == expected) {
      return false;
    }
    found->second = replacement;
    return true;
  };
  co_return co_await file_->update(IfUndecodable::proceed, std::move(body));
}

void LibraryStore::deleteAppFiles(AppID app) const {
  std::error_code ignored;
  std::filesystem::remove(iconURL(app), ignored);
  std::filesystem::remove(autoIconURL(app), ignored);
  if (removeDependencyReport_) {
    removeDependencyReport_(app);
  }
}

asio::awaitable<void> LibraryStore::deleteAppFilesOnPool(const std::vector<AppID>& apps) {
  if (apps.empty()) {
    co_return;
  }
  // Captures only a pointer and a reference: nothing the pool could destroy twice.
  auto removal = [this, &apps] {
    for (const AppID app : apps) {
      deleteAppFiles(app);
    }
  };
  co_await pool_.run(std::move(removal));
}

}  // namespace pierwick
