// Naming refused paths and refusing grants of closed places.
#include "core/sandbox/protected_location.h"
#include "core/base/json.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/sandbox/file_rule.h"
#include "core/testing/sandbox_test_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Kind = ProtectedLocation::Kind;

ProtectedLocation blocked(std::string phrase) { return {Kind::blocked, std::move(phrase), {}}; }

TEST(ProtectedLocation, ClassifiesRefusedPaths) {
  test::SandboxTestDir temp;
  const std::string h = temp.path() + "/ann";
  const std::string state = h + "/.local/share/Pierwick";
  const std::string apps = h + "/Pierwick";
  fs::create_directories(state);
  fs::create_directories(apps + "/wiki");
  fs::create_directories(h + "/code");
  std::ofstream(h + "/.bashrc") << "";
  const std::map<std::string, std::string> others = {{apps + "/wiki", "Wiki"}};

  struct Case {
    std::string path;
    std::optional<ProtectedLocation> expected;
  };
  const std::vector<Case> cases = {
      {state, blocked("Pierwick's own files")},
      {state + "/library.json", blocked("Pierwick's own files")},
      {apps + "/wiki/data.db", blocked("Wiki's files")},
      {apps, blocked("Pierwick's own files")},
      {apps + "/unknown/x", blocked("Pierwick's own files")},
      {"/media/Backup/photos/a.jpg", ProtectedLocation{Kind::volume, "Backup", "/media/Backup"}},
      {"/run/media/usb", ProtectedLocation{Kind::volume, "usb", "/run/media/usb"}},
      {"/mnt/disk/x", ProtectedLocation{Kind::volume, "disk", "/mnt/disk"}},
      {"/media", std::nullopt},
      {h, blocked("your home folder")},
      {h + "/Documents/report.pdf",
       ProtectedLocation{Kind::userFolder, "Documents", h + "/Documents"}},
      {h + "/code/app/main.py", ProtectedLocation{Kind::otherFolder, "~/code", h + "/code"}},
      {h + "/code", ProtectedLocation{Kind::otherFolder, "~/code", h + "/code"}},
      {h + "/.bashrc", blocked("the files in your home folder")},
      {h + "/missing", blocked("the files in your home folder")},
      {h + "/.ssh/id_ed25519", blocked("your SSH keys")},
      {h + "/.sshkeys", blocked("the files in your home folder")},
      {h + "/.config/gh/hosts.yml", blocked("your cloud sign-in files")},
      {h + "/.config/nvim/init.lua",
       ProtectedLocation{Kind::otherFolder, "~/.config", h + "/.config"}},
      {h + "/.local/share/keyrings/login.keyring", blocked("your keyring")},
      {h + "/.mozilla/firefox/x", blocked("your Firefox data")},
      {h + "/.config/google-chrome/Default", blocked("your Chrome data")},
      {h + "/.password-store/mail.gpg", blocked("your passwords")},
      {"/home/bob/file", blocked("another account's files")},
      {"/root/.bashrc", blocked("another account's files")},
      {"/home/linuxbrew/.linuxbrew/var/postgres/base", blocked("other apps' databases")},
      {"/usr/local/var", blocked("other apps' databases")},
      {"/usr/local/varnish", std::nullopt},
      {"/etc/hosts", std::nullopt},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(ProtectedLocation::classify(entry.path, h, state, apps, others), entry.expected)
        << entry.path;
  }
}

TEST(ProtectedLocation, RefusesGrantsOfClosedPlaces) {
  const std::string h = "/home/ann";
  struct Case {
    std::string folder;
    std::optional<std::string> phrase;
  };
  const std::vector<Case> cases = {
      {"/", "your whole computer"},
      {"/media", "all your drives"},
      {"/mnt", "all your drives"},
      {"/home", "everyone's home folders"},
      {h, "your whole home folder"},
      {h + "/.ssh", "your SSH keys"},
      {h + "/.config/chromium/Default", "your Chromium data"},
      {h + "/Documents", std::nullopt},
      {"/opt/data", std::nullopt},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(ProtectedLocation::grantRefusal(entry.folder, h), entry.phrase) << entry.folder;
  }
  EXPECT_EQ(ProtectedLocation::grantRefusal("/media/Work/home", "/media/Work/home/ann"),
            "your whole home folder");
}

TEST(ProtectedLocation, NamesBrowserProfilesHoweverTheBrowserIsInstalled) {
  const std::string h = "/home/ann";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {".config/vivaldi/Default/Cookies", "your Vivaldi data"},
      {".config/opera/Login Data", "your Opera data"},
      {"snap/firefox/common/.mozilla/firefox/x.default", "your Firefox data"},
      {"snap/chromium/common/chromium/Default", "your Chromium data"},
      {"snap/brave/current/.config/BraveSoftware", "your Brave data"},
      {"snap/vivaldi/current", "your Vivaldi data"},
      {"snap/opera", "your Opera data"},
      {".var/app/com.google.Chrome/config/google-chrome", "your Chrome data"},
      {".var/app/org.mozilla.firefox/.mozilla", "your Firefox data"},
      {".var/app/com.brave.Browser", "your Brave data"},
      {".var/app/org.chromium.Chromium/config", "your Chromium data"},
      {".var/app/com.microsoft.Edge/config", "your Edge data"},
      {".var/app/com.vivaldi.Vivaldi/config", "your Vivaldi data"},
      {".var/app/com.opera.Opera/config", "your Opera data"},
      {"snap/firefoxes", std::nullopt},
      {"snap/code/common", std::nullopt},
      {".var/app/org.gnome.Maps", std::nullopt},
      {".config/operator", std::nullopt},
  };
  const std::vector<std::string>& closed = ProtectedLocation::protectedHomeNames();
  for (const auto& [relative, phrase] : cases) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(ProtectedLocation::homeEntryPhrase(relative), phrase);
    EXPECT_EQ(ProtectedLocation::grantRefusal(h + "/" + relative, h), phrase);
    const bool everyProfileClosesIt =
        std::any_of(closed.begin(), closed.end(),
                    [&](const std::string& name) { return liesIn(relative, name); });
    EXPECT_EQ(everyProfileClosesIt, phrase.has_value());
  }
}

TEST(ProtectedLocation, CodesAsJSON) {
  const ProtectedLocation folder{Kind::userFolder, "Documents", "/home/ann/Documents"};
  const json encoded = folder;
  EXPECT_EQ(canonicalJSON(encoded),
            R"({"grantRoot":"/home/ann/Documents","kind":"userFolder","name":"Documents"})");
  EXPECT_EQ(encoded.get<ProtectedLocation>(), folder);
  EXPECT_EQ((json{{"kind", "somethingNew"}, {"name", "x"}}.get<ProtectedLocation>()), blocked("x"));
  EXPECT_THROW((json{{"kind", "volume"}}.get<ProtectedLocation>()), DecodeError);
}

}  // namespace
}  // namespace pierwick
