// The view planned for a profile: what is hidden, what is mounted back and how, on a scratch
// tree. The faults worth catching: a folder opened only for listing mounted back with all its
// entries (other apps' folders), a closed folder inside an open one left visible, and a private
// folder opened whole although a read-only place lies in it.
#include "spawn-helper/sandbox/sandbox_view.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/testing/sandbox_test_dir.h"

namespace pierwick::sandbox {
namespace {

namespace fs = std::filesystem;
using Kind = ViewMount::Kind;

TEST(SandboxView, HidesClosedPlacesAndMountsBackWhatTheRulesOpen) {
  test::SandboxTestDir scratch;
  const std::string h = scratch.path() + "/home";
  for (const std::string folder : {"/Pierwick/app", "/Pierwick/other", "/.config/gh", "/Music"}) {
    fs::create_directories(h + folder);
  }
  std::ofstream(h + "/ca.pem") << "certificate";
  const std::string profile =
      "(version 1)\n(allow default)\n"
      "(deny file-read* file-write*\n    (subpath \"" +
      h +
      "\"))\n"
      "(deny file-write*\n    (subpath \"/\"))\n"
      "(allow file-read* file-write*\n    (subpath \"" +
      h +
      "/.config\"))\n"
      "(deny file-read* file-write*\n    (subpath \"" +
      h +
      "/.config/gh\"))\n"
      "(allow file-read*\n    (literal \"" +
      h + "\")\n    (literal \"" + h + "/Pierwick\")\n    (subpath \"" + h +
      "/Music\")\n    (literal \"" + h +
      "/ca.pem\"))\n"
      "(allow file-read* file-write*\n    (subpath \"" +
      h + "/Pierwick/app\"))\n";
  const SandboxView view = SandboxView::plan(ProfileRules::parse(profile), getuid());
  std::vector<ViewMount> ofHome;
  for (const ViewMount& mount : view.mounts()) {
    if (liesIn(mount.path, h)) {
      ofHome.push_back(mount);
    }
  }
  const std::vector<ViewMount> expected = {
      {Kind::privateFolder, h, true, 0755},
      {Kind::bindBack, h + "/.config", true, 0},
      {Kind::privateFolder, h + "/.config/gh", true, 0755},
      {Kind::readOnlyBindBack, h + "/Music", true, 0},
      {Kind::bindBack, h + "/Pierwick/app", true, 0},
      {Kind::readOnlyBindBack, h + "/ca.pem", false, 0},
  };
  EXPECT_EQ(ofHome, expected);
  for (const char* shared : {"/tmp", "/run"}) {
    EXPECT_TRUE(std::any_of(view.mounts().begin(), view.mounts().end(), [&](const ViewMount& m) {
      return m.path == fs::canonical(shared).string() && m.kind == Kind::privateFolder;
    })) << shared;
  }
  // The home folder is not open to its entries; /tmp is open whole to what the profile allows
  // there, reading only.
  for (const WholeFolder& whole : view.wholeFolders()) {
    EXPECT_NE(whole.path, h);
  }
  EXPECT_TRUE(std::any_of(
      view.wholeFolders().begin(), view.wholeFolders().end(), [](const WholeFolder& whole) {
        return whole.path == fs::canonical("/tmp").string() && whole.read && !whole.write;
      }));
}

}  // namespace
}  // namespace pierwick::sandbox
