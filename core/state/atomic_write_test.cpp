// Tests of whole-file writes against the failures that lose data: a rename that cannot happen, a
// disk that fills up in the middle, links and kept modes, and the bounds of readRegularFile.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/pierwick_error.h"
#include "core/state/atomic_write.h"
#include "core/testing/file_contents.h"
#include "core/testing/forked_child.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::exitStatusOfChild;
using test::modeOf;
using test::namesIn;
using test::TempDir;
using test::writeFile;

TEST(WriteAtomically, CreatesPrivateFoldersAndFileAndReplacesWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "state" / "history" / "open.json";

  writeAtomically("{\"first\":true}", target);
  writeAtomically("{}", target);

  EXPECT_EQ(contentOf(target), "{}");
  EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"open.json"});
  EXPECT_EQ(modeOf(target), 0600);
  EXPECT_EQ(modeOf(dir.path() / "state"), 0700);
  EXPECT_EQ(modeOf(dir.path() / "state" / "history"), 0700);
}

// The smallest fixture that makes the final rename fail: the target name is taken by a folder
// that is not empty.
TEST(WriteAtomically, LeavesNoTemporaryFileWhenTheRenameFails) {
  TempDir dir;
  fs::create_directories(dir.path() / "apps.json" / "occupied");

  try {
    writeAtomically("{}", dir.path() / "apps.json");
    FAIL() << "the write succeeded";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::ioError);
    EXPECT_TRUE(error.message().starts_with("rename .apps.json.")) << error.message();
    EXPECT_TRUE(error.message().ends_with(".tmp: Is a directory")) << error.message();
    EXPECT_EQ(error.details().at("errno"), std::to_string(EISDIR));
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"apps.json"});
}

// A disk that fills up while the new content is written must leave the old content and no
// temporary file. Two ways to fill it: a tiny tmpfs in a mount namespace of the child's own
// (root only), and a file size limit, which any user can set.
TEST(WriteAtomically, KeepsTheOldContentWhenTheDiskFills) {
  enum class Filler { tinyFileSystem, fileSizeLimit };
  constexpr int skipped = 77;
  for (const Filler filler : {Filler::tinyFileSystem, Filler::fileSizeLimit}) {
    SCOPED_TRACE(filler == Filler::tinyFileSystem ? "tmpfs" : "RLIMIT_FSIZE");
    TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    const std::string large(256 * 1024, 'x');

    const int status = exitStatusOfChild([&]() -> int {
      if (filler == Filler::tinyFileSystem) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
          return skipped;
        }
      }
      writeFile(disk / "library.json", "old");
      if (filler == Filler::fileSizeLimit) {
        // Past the limit a write fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      try {
        writeAtomically(large, disk / "library.json");
        return 1;
      } catch (const PierwickError& error) {
        if (!error.message().starts_with("write .library.json.")) {
          return 2;
        }
      }
      if (contentOf(disk / "library.json") != "old") {
        return 3;
      }
      return namesIn(disk) == std::vector<std::string>{"library.json"} ? 0 : 4;
    });
    if (status == skipped) {
      continue;  // no mount namespace here; the size limit still covers the failure
    }
    EXPECT_EQ(status, 0) << "1: it succeeded, 2: another failure, 3: content lost, 4: stray file";
  }
}

TEST(WriteAtomically, ReplacesASymbolicLinkButSavingWritesThroughIt) {
  TempDir dir;
  writeFile(dir.path() / "real.yaml", "old");
  fs::create_symlink("real.yaml", dir.path() / "pierwick.yaml");
  fs::create_symlink("real2.yaml", dir.path() / "other.yaml");
  writeFile(dir.path() / "real2.yaml", "old");

  writeTextPreservingPermissions("saved", dir.path() / "pierwick.yaml");
  writeAtomically("replaced", dir.path() / "other.yaml");

  EXPECT_TRUE(fs::is_symlink(dir.path() / "pierwick.yaml"));
  EXPECT_EQ(contentOf(dir.path() / "real.yaml"), "saved");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "other.yaml"));
  EXPECT_EQ(contentOf(dir.path() / "other.yaml"), "replaced");
  EXPECT_EQ(contentOf(dir.path() / "real2.yaml"), "old");
}

TEST(WriteTextPreservingPermissions, KeepsTheExactModeAndGivesNewFilesTheDefault) {
  // 0666 is wider than any usual umask lets a new file be: only setting the bits exactly keeps it.
  TempDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    const fs::path file = dir.path() / "pierwick.yaml";
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    writeTextPreservingPermissions("new", file);
    EXPECT_EQ(modeOf(file), mode);
    EXPECT_EQ(contentOf(file), "new");
  }

  const mode_t mask = ::umask(022);
  ::umask(mask);
  writeTextPreservingPermissions("fresh", dir.path() / "project" / "pierwick.yaml");
  EXPECT_EQ(modeOf(dir.path() / "project" / "pierwick.yaml"), 0666 & ~mask);
  EXPECT_EQ(namesIn(dir.path() / "project"), std::vector<std::string>{"pierwick.yaml"});
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  constexpr std::uint64_t limit = 131072;
  writeFile(dir.path() / "exact", std::string(limit, 'a'));
  writeFile(dir.path() / "over", std::string(limit + 1, 'a'));
  writeFile(dir.path() / "small", "hello");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink("small", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  using enum RegularFileReadError;
  const std::vector<
      std::tuple<std::string, SymbolicLinks, std::expected<std::string, RegularFileReadError>>>
      cases = {
          {"exact", SymbolicLinks::keep, std::string(limit, 'a')},
          {"over", SymbolicLinks::keep, std::unexpected(tooLarge)},
          {"folder", SymbolicLinks::keep, std::unexpected(notRegularFile)},
          {"missing", SymbolicLinks::keep, std::unexpected(unavailable)},
          // A pipe must be refused, not waited on for a writer.
          {"pipe", SymbolicLinks::keep, std::unexpected(notRegularFile)},
          {"link", SymbolicLinks::keep, std::unexpected(notRegularFile)},
          {"link", SymbolicLinks::resolve, std::string("hello")},
      };
  for (const auto& [name, links, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readRegularFile(dir.path() / name, limit, links), expected);
  }

  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((dir.path() / "small").c_str(), 0), 0);
    EXPECT_EQ(readRegularFile(dir.path() / "small", limit, SymbolicLinks::keep),
              std::unexpected(unreadable));
  }
}

TEST(EncodePrettyJSON, SortsKeysEscapesSlashesAndWritesDatesInUTC) {
  const std::map<std::string, json> value = {
      {"url", "https://example.test/a"},
      {"approvedAt", json(Date(std::chrono::seconds(1741943102)))},
      {"count", 2},
  };
  EXPECT_EQ(encodePrettyJSON(value),
            "{\n"
            "  \"approvedAt\" : \"2025-03-14T09:05:02Z\",\n"
            "  \"count\" : 2,\n"
            "  \"url\" : \"https:\\/\\/example.test\\/a\"\n"
            "}");
}

}  // namespace
}  // namespace pierwick
