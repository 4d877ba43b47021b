// SharedJSONFile: one JSON state file that several processes and many tasks of this process
// read and change, each operation seeing what the others wrote before it.
//
// Every operation takes the instance's in-process lock and then an advisory flock on the file's
// ".lock" sibling (shared to read, exclusive to change), reads the whole file anew, and an update
// rewrites the whole file with writeAtomically. No descriptor is kept between operations: each
// opens the lock file, locks it and closes it. The value last read or written is kept with the
// exact bytes it came from, and an operation that finds those same bytes in the file takes it
// instead of decoding them again; so a decoder must give the same value for the same bytes.
//
// The locks block, so every operation runs on the BlockingPool from start to end, the store's
// coders and bodies included: they must touch only the value and what they captured, and must not
// call back into the same instance (the in-process lock is not recursive).
//
// A file that cannot be decoded is handled by the store's UnreadableFilePolicy. A copy moved aside
// is never deleted or replaced: each move takes a name that nothing else holds.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/base/blocking_pool.h"
#include "core/base/duration.h"
#include "core/base/json.h"
#include "core/base/pierwick_error.h"
#include "core/state/atomic_write.h"

namespace pierwick {

enum class UnreadableFilePolicy {
  // Opening, and any update that finds it undecodable, moves it to "<name>.corrupt" (a stamped
  // name beside it when an earlier copy holds that one); the update then starts from the empty
  // value.
  moveAsideOnOpen,
  // Opening, and any update that finds it undecodable, moves it to
  // "<base>.unreadable-<yyyyMMdd'T'HHmmss'Z'>.json" and writes the empty value in its place.
  preserve,
  // As preserve, but only at the first update: opening leaves the file alone.
  preserveOnWrite,
};

enum class StateFileAccess { readWrite, readOnly };

// What form 2 of update does with a file it finds undecodable.
enum class IfUndecodable { proceed, skip };

// The blocking parts shared by every SharedJSONFile, whatever its value type.
class SharedStateFile {
public:
  using Now = std::function<Date()>;

  const std::filesystem::path& url() const { return url_; }
  // The last place this instance moved the file to, or nothing.
  std::optional<std::filesystem::path> movedAside() const;

protected:
  enum class LockKind { shared, exclusive };

  // Holds a flock on the lock file; releases and closes it when dropped.
  class FileLock {
  public:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

  private:
    int descriptor_;
  };

  SharedStateFile(BlockingPool& pool, std::filesystem::path url, UnreadableFilePolicy policy,
                  StateFileAccess access, Now now);
  ~SharedStateFile() = default;

  // The lock file's descriptor holding a lock of `kind`, or nothing (logged, except for a
  // missing lock file when `create` is off).
  std::optional<FileLock> lock(LockKind kind, bool create) const;
  // The whole file, or nothing when it cannot be read (a missing file included).
  std::optional<std::string> readBytes() const;
  bool itemExists() const;
  // The bytes of an update's read: nothing for no file; throws "cannot read <name>" when a file
  // is there but cannot be read.
  std::optional<std::string> readForUpdate() const;
  // Moves an undecodable file to a fresh "<base>.unreadable-<stamp>.json" name and writes
  // `encodedEmpty` in its place (when given). Logs either way; true when it was moved.
  bool moveAside(const std::optional<std::string>& encodedEmpty);
  // Moves an undecodable file to "<name>.corrupt", or to a fresh stamped name beside it when an
  // earlier copy holds that one. Nothing is logged; true when it was moved.
  bool moveToCorruptName();

  // Runs `work` on the pool and gives its result. BlockingPool::run destroys the captures of the
  // work it is given twice under g++ 12, so the work stays in this coroutine's frame and the pool
  // gets only its address, which lives until the pool's answer arrives.
  template <class Work>
  asio::awaitable<std::invoke_result_t<Work&>> onPool(Work work) {
    Work* const held = &work;
    co_return co_await pool_.run([held] { return (*held)(); });
  }

  [[noreturn]] void failReadOnly() const;
  [[noreturn]] void failToLock() const;
  [[noreturn]] void failUnmovable() const;

  std::string name() const { return url_.filename().string(); }

  BlockingPool& pool_;
  const std::filesystem::path url_;
  const UnreadableFilePolicy policy_;
  const bool readOnly_;
  std::mutex inProcess_;  // taken, and released, on one pool thread within each operation

private:
  std::string stamp() const;
  void setMovedAside(std::filesystem::path place);

  Now now_;
  mutable std::mutex movedAsideMutex_;
  std::optional<std::filesystem::path> movedAside_;
};

// Tries to take a shared flock on `descriptor` until `limit` has passed on the clock that counts
// through sleep, polling every 5 ms. True when it holds the lock. Blocking: call it on the pool.
bool lockSharedWithin(int descriptor, Duration limit);

template <class Value>
class SharedJSONFile : public SharedStateFile {
public:
  using Encode = std::function<std::string(const Value&)>;
  using Decode = std::function<Value(std::string_view)>;

  // The standard coders: pretty JSON with sorted keys and ISO-8601 dates, read back by the
  // value's from_json.
  // A json value is written and read as it is: converting it would copy the whole tree.
  static Encode standardEncoder() {
    return [](const Value& value) {
      if constexpr (std::is_same_v<Value, json>) {
        return prettyJSON(value);
      } else {
        return encodePrettyJSON(value);
      }
    };
  }
  static Decode standardDecoder() {
    return [](std::string_view bytes) {
      if constexpr (std::is_same_v<Value, json>) {
        return json::parse(bytes);
      } else {
        return json::parse(bytes).template get<Value>();
      }
    };
  }

  // Makes the instance for `url`, with `empty` standing for a missing or undecodable file. Unless
  // read-only, it creates the folder and lock file, removes the temporary files of writers killed
  // mid-write, and applies the policy to a file that does not decode. Never fails: an open check
  // that cannot lock is skipped.
  static asio::awaitable<std::unique_ptr<SharedJSONFile>> open(
      BlockingPool& pool, std::filesystem::path url, Value empty, UnreadableFilePolicy policy,
      StateFileAccess access, Encode encode = standardEncoder(), Decode decode = standardDecoder(),
      Now now = currentDate) {
    std::unique_ptr<SharedJSONFile> file =
        made(pool, std::move(url), std::move(empty), policy, access, std::move(encode),
             std::move(decode), std::move(now));
    if (!file->readOnly_) {
      SharedJSONFile* opened = file.get();
      co_await pool.run([opened] { opened->checkOnOpen(); });
    }
    co_return file;
  }

  // open() for a caller that already runs on the pool and holds locks of its own around the file
  // (a serial writer): the same instance, made on the calling thread.
  static std::unique_ptr<SharedJSONFile> openHere(BlockingPool& pool, std::filesystem::path url,
                                                  Value empty, UnreadableFilePolicy policy,
                                                  StateFileAccess access, Encode encode,
                                                  Decode decode, Now now = currentDate) {
    std::unique_ptr<SharedJSONFile> file =
        made(pool, std::move(url), std::move(empty), policy, access, std::move(encode),
             std::move(decode), std::move(now));
    if (!file->readOnly_) {
      file->checkOnOpen();
    }
    return file;
  }

  // Form 2 of update run on the calling thread, for the callers of openHere.
  template <class Body>
  requires std::is_same_v < std::invoke_result_t<Body&, Value&>,
  bool > bool updateHere(IfUndecodable ifUndecodable, Body body) {
    return updateIfChanged(ifUndecodable, body);
  }

  // The stored value; `empty` for a missing or undecodable file. Never fails, and never moves
  // anything. Goes on without the file lock when it cannot be had.
  asio::awaitable<Value> read() {
    return onPool([this] { return readLocked(); });
  }

  // True when the file is there but cannot be read or decoded. Looks under the shared lock, or
  // without it when it cannot be had; never fails, and never moves anything.
  asio::awaitable<bool> isUnreadable() {
    return onPool([this] { return unreadableLocked(); });
  }

  // Form 1: runs `body` on the current value and writes the result, changed or not. Returns what
  // the body returns. Fails with PierwickError, or with what the body or the encoder threw; the
  // file then keeps its content.
  template <class Body>
  requires std::invocable<Body&, Value&> asio::awaitable<std::invoke_result_t<Body&, Value&>>
  update(Body body) {
    return onPool([this, body = std::move(body)]() mutable { return updateAlways(body); });
  }

  // Form 2: the body reports whether it changed the value, and only a change is written. With
  // IfUndecodable::skip a file that does not decode is left as it is (after the policy's move
  // aside). True exactly when the file was written.
  template <class Body>
  requires std::is_same_v < std::invoke_result_t<Body&, Value&>,
  bool > asio::awaitable<bool> update(IfUndecodable ifUndecodable, Body body) {
    return onPool([this, ifUndecodable, body = std::move(body)]() mutable {
      return updateIfChanged(ifUndecodable, body);
    });
  }

  // Form 3: when the file is there but does not decode, `giveUp` is asked first; when it answers
  // true nothing is moved or written and the result is nothing (false for a body without a
  // result). Otherwise as form 1.
  template <class GiveUp, class Body>
  requires std::is_same_v < std::invoke_result_t<GiveUp&>,
  bool > &&std::invocable<Body&, Value&> auto update(GiveUp giveUp, Body body) -> asio::awaitable<
               std::conditional_t<std::is_void_v<std::invoke_result_t<Body&, Value&>>, bool,
                                  std::optional<std::invoke_result_t<Body&, Value&>>>> {
    return onPool([this, giveUp = std::move(giveUp), body = std::move(body)]() mutable {
      return updateUnlessGivenUp(giveUp, body);
    });
  }

private:
  static std::unique_ptr<SharedJSONFile> made(BlockingPool& pool, std::filesystem::path url,
                                              Value empty, UnreadableFilePolicy policy,
                                              StateFileAccess access, Encode encode, Decode decode,
                                              Now now) {
    return std::unique_ptr<SharedJSONFile>(
        new SharedJSONFile(pool, std::move(url), std::move(empty), policy, access,
                           std::move(encode), std::move(decode), std::move(now)));
  }

  SharedJSONFile(BlockingPool& pool, std::filesystem::path url, Value empty,
                 UnreadableFilePolicy policy, StateFileAccess access, Encode encode, Decode decode,
                 Now now)
      : SharedStateFile(pool, std::move(url), policy, access, std::move(now)),
        empty_(std::move(empty)),
        encode_(std::move(encode)),
        decode_(std::move(decode)) {}

  struct Current {
    Value value;
    bool undecodable = false;
  };

  // The value of `bytes`: the kept one when they are the bytes it came from, else decoded and
  // kept. Runs under the in-process lock.
  std::optional<Value> decoded(std::string bytes) {
    if (lastSeen_ && lastSeen_->bytes == bytes) {
      return lastSeen_->value;
    }
    try {
      Value value = decode_(bytes);
      lastSeen_ = Seen{std::move(bytes), value};
      return value;
    } catch (const std::exception&) {
      // Any failure of the store's decoder means the same thing: the file is unreadable.
      return std::nullopt;
    }
  }

  std::optional<std::string> encodedEmpty() const {
    try {
      return encode_(empty_);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  void checkOnOpen() {
    const std::lock_guard guard(inProcess_);
    const std::optional<FileLock> fileLock = lock(LockKind::exclusive, true);
    if (!fileLock) {
      return;
    }
    // Every writer of the file holds this lock, so none of the temporary files is in use.
    removeTemporaryFilesOfKilledWriters(url_);
    std::optional<std::string> bytes = readBytes();
    if (!bytes || decoded(std::move(*bytes))) {
      return;
    }
    switch (policy_) {
      case UnreadableFilePolicy::moveAsideOnOpen:
        moveToCorruptName();
        break;
      case UnreadableFilePolicy::preserve:
        moveAside(encodedEmpty());
        break;
      case UnreadableFilePolicy::preserveOnWrite:
        break;
    }
  }

  Value readLocked() {
    const std::lock_guard guard(inProcess_);
    const std::optional<FileLock> fileLock = lock(LockKind::shared, !readOnly_);
    std::optional<std::string> bytes = readBytes();
    if (!bytes) {
      return empty_;
    }
    std::optional<Value> value = decoded(std::move(*bytes));
    return value ? std::move(*value) : empty_;
  }

  bool unreadableLocked() {
    const std::lock_guard guard(inProcess_);
    const std::optional<FileLock> fileLock = lock(LockKind::shared, !readOnly_);
    if (!itemExists()) {
      return false;
    }
    std::optional<std::string> bytes = readBytes();
    return !bytes || !decoded(std::move(*bytes));
  }

  // Runs under both locks.
  Current readCurrent() {
    std::optional<std::string> bytes = readForUpdate();
    if (!bytes) {
      return Current{empty_, false};
    }
    if (std::optional<Value> value = decoded(std::move(*bytes))) {
      return Current{std::move(*value), false};
    }
    // Never written over: the copy may hold the only record of what it described.
    const bool moved = policy_ == UnreadableFilePolicy::moveAsideOnOpen ? moveToCorruptName()
                                                                        : moveAside(encodedEmpty());
    if (!moved) {
      failUnmovable();
    }
    return Current{empty_, true};
  }

  // Keeps the written value with its bytes; a write that fails keeps the earlier pair, which the
  // next operation compares with the file as usual.
  void write(Value&& value) {
    std::string bytes = encode_(value);
    writeAtomically(bytes, url_);
    lastSeen_ = Seen{std::move(bytes), std::move(value)};
  }

  FileLock lockForUpdate() {
    std::optional<FileLock> fileLock = lock(LockKind::exclusive, true);
    if (!fileLock) {
      failToLock();
    }
    return std::move(*fileLock);
  }

  template <class Body>
  std::invoke_result_t<Body&, Value&> updateAlways(Body& body) {
    if (readOnly_) {
      failReadOnly();
    }
    const std::lock_guard guard(inProcess_);
    const FileLock fileLock = lockForUpdate();
    Current current = readCurrent();
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, Value&>>) {
      body(current.value);
      write(std::move(current.value));
    } else {
      auto result = body(current.value);
      write(std::move(current.value));
      return result;
    }
  }

  template <class Body>
  bool updateIfChanged(IfUndecodable ifUndecodable, Body& body) {
    if (readOnly_) {
      failReadOnly();
    }
    const std::lock_guard guard(inProcess_);
    const FileLock fileLock = lockForUpdate();
    Current current = readCurrent();
    if (current.undecodable && ifUndecodable == IfUndecodable::skip) {
      return false;
    }
    if (!body(current.value)) {
      return false;
    }
    write(std::move(current.value));
    return true;
  }

  template <class GiveUp, class Body>
  auto updateUnlessGivenUp(GiveUp& giveUp, Body& body)
      -> std::conditional_t<std::is_void_v<std::invoke_result_t<Body&, Value&>>, bool,
                            std::optional<std::invoke_result_t<Body&, Value&>>> {
    using Result = std::invoke_result_t<Body&, Value&>;
    if (readOnly_) {
      failReadOnly();
    }
    const std::lock_guard guard(inProcess_);
    const FileLock fileLock = lockForUpdate();
    if (itemExists()) {
      std::optional<std::string> bytes = readBytes();
      if ((!bytes || !decoded(std::move(*bytes))) && giveUp()) {
        if constexpr (std::is_void_v<Result>) {
          return false;
        } else {
          return std::nullopt;
        }
      }
    }
    Current current = readCurrent();
    if constexpr (std::is_void_v<Result>) {
      body(current.value);
      write(std::move(current.value));
      return true;
    } else {
      auto result = body(current.value);
      write(std::move(current.value));
      return result;
    }
  }

  struct Seen {
    std::string bytes;
    Value value;
  };

  const Value empty_;
  const Encode encode_;
  const Decode decode_;
  std::optional<Seen> lastSeen_;  // guarded by inProcess_
};

}  // namespace pierwick
