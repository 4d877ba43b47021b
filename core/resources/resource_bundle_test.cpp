// Tests of finding the library's resource bundle: the order of the places, and the stop when
// there is none.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/resources/resource_bundle.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;

TEST(ResourceBundle, TheFirstCandidateHoldingABundleWins) {
  test::TempDir dir;
  const fs::path program = dir.path() / "bin";
  const fs::path share = dir.path() / "share" / "pierwick";
  const fs::path library = dir.path() / "lib";
  for (const fs::path& folder : {program, share, library}) {
    fs::create_directories(folder);
  }
  fs::create_directory(share / ResourceBundle::folderName);
  fs::create_directory(library / ResourceBundle::folderName);
  // A file of that name is not a bundle.
  std::ofstream(program / ResourceBundle::folderName) << "";

  EXPECT_EQ(ResourceBundle::find({program, share, library}),
            ResourceBundle(share / ResourceBundle::folderName));
  EXPECT_EQ(ResourceBundle::find({program, library, share}),
            ResourceBundle(library / ResourceBundle::folderName));
  EXPECT_EQ(ResourceBundle::find({program, dir.path() / "missing"}), std::nullopt);
}

TEST(ResourceBundle, LooksBesideTheProgramFirst) {
  const std::vector<fs::path> candidates = ResourceBundle::candidateFolders();
  const fs::path program = fs::canonical("/proc/self/exe").parent_path();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], program);
  EXPECT_EQ(candidates[1], program.parent_path() / "share" / "pierwick");
}

TEST(ResourceBundle, IsFoundOnceForEveryThread) {
  // The build lays the bundle out beside the test programs.
  std::vector<const ResourceBundle*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    threads.emplace_back([&seen, index] { seen[index] = &resourceBundle(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const ResourceBundle* bundle : seen) {
    EXPECT_EQ(bundle, seen.front());
  }
  EXPECT_EQ(seen.front()->folder(),
            fs::canonical("/proc/self/exe").parent_path() / ResourceBundle::folderName);
}

TEST(ResourceBundleDeathTest, StopsTheProgramWhenThereIsNone) {
  // A copy of this program in a folder without a bundle finds none in any place.
  test::TempDir dir;
  const fs::path copy = dir.path() / "bin" / "lonely";
  fs::create_directories(copy.parent_path());
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  EXPECT_EXIT(
      {
        const std::string filter = "--gtest_filter=ResourceBundle.IsFoundOnceForEveryThread";
        ::execl(copy.c_str(), copy.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(99);
      },
      ::testing::KilledBySignal(SIGABRT), "unable to find bundle named PierwickCore_PierwickCore");
}

}  // namespace
}  // namespace pierwick
