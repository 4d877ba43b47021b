// The profile text: one golden profile for a policy that uses every optional rule, and the
// quoting and rule-text cases the golden cannot show.
#include "core/sandbox/sandbox_profile.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/pierwick_error.h"
#include "core/process/sandbox_spec.h"
#include "core/testing/temp_dir.h"

namespace pierwick {
namespace {

namespace fs = std::filesystem;
using Op = FileRule::Operation;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A policy with grants, a worktree's git folders, the CA file and the install phase, laid out
// under one root so that the golden text can name the root "<root>".
struct RichPolicy {
  test::TempDir temp;
  std::string root = fs::canonical(temp.path()).string();
  SandboxPolicy policy;

  RichPolicy() {
    for (const char* folder : {"home/Documents", "home/Pierwick/notes", "code/shared",
                               "state/GitHubApps/a/mirrors", "repo/.git/worktrees/feature"}) {
      fs::create_directories(root + "/" + folder);
    }
    std::ofstream(root + "/state/ca.pem") << "certificate";
    const AppID app{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")};
    const Date granted{};
    policy = SandboxPolicy::make(
        app, SandboxPolicy::Phase::install, root + "/home/Pierwick/notes", root + "/state",
        {FolderGrant{root + "/home/Documents", FolderGrant::Access::readWrite, granted},
         FolderGrant{root + "/code/shared", FolderGrant::Access::read, granted},
         FolderGrant{root + "/home/.ssh", FolderGrant::Access::read, granted},
         FolderGrant{root + "/gone", FolderGrant::Access::read, granted}},
        root + "/home", root + "/sockets");
    policy.repositoryReadable = {root + "/repo/.git"};
    policy.repositoryWritable = {root + "/repo/.git/worktrees/feature"};
    policy.readableFiles = {root + "/state/ca.pem"};
    policy.mirrorsFolder = root + "/state/GitHubApps/a/mirrors";
  }
};

// Folders above the fixture's root depend on where temporary folders live; they are checked
// apart and left out of the golden text.
std::string withoutRootAncestors(std::string text, const std::string& root) {
  for (const std::string& ancestor : ancestorFolders({root})) {
    text = replaceAll(text, "    (literal \"" + ancestor + "\")\n", "");
  }
  return text;
}

TEST(SandboxProfile, RendersTheGoldenProfile) {
  RichPolicy rich;
  const std::string rendered = SandboxProfile::render(rich.policy);
  for (const std::string& ancestor : ancestorFolders({rich.root})) {
    EXPECT_NE(rendered.find("    (literal \"" + ancestor + "\")\n"), std::string::npos) << ancestor;
  }
  const std::string text =
      replaceAll(withoutRootAncestors(rendered, rich.root), rich.root, "<root>");
  EXPECT_EQ(text, R"sbpl((version 1)
(allow default)
; home folders, other drives, Pierwick's state, Homebrew's var/
(deny file-read* file-write*
    (subpath "/home")
    (subpath "/root")
    (subpath "<root>/home")
    (subpath "/media")
    (subpath "/run/media")
    (subpath "/mnt")
    (subpath "<root>/state")
    (subpath "/home/linuxbrew/.linuxbrew/var")
    (subpath "/usr/local/var"))
; no writes anywhere except the places allowed below
(deny file-write*
    (subpath "/"))
; shared temporary folders, terminal devices
(allow file-read* file-write*
    (subpath "/tmp")
    (subpath "/var/tmp")
    (literal "/dev/null")
    (literal "/dev/zero")
    (literal "/dev/random")
    (literal "/dev/urandom")
    (literal "/dev/tty")
    (regex #"^/dev/pts/[0-9]+$")
    (literal "/dev/ptmx")
    (subpath "/dev/fd"))
; folders the person let it open
(allow file-read*
    (subpath "<root>/code/shared"))
; folders the person let it open and change
(allow file-read* file-write*
    (subpath "<root>/home/Documents"))
; protected places, Pierwick's state and apps' socket folders stay closed (grants, /tmp)
(deny file-read* file-write*
    (subpath "<root>/home/.ssh")
    (subpath "<root>/home/.aws")
    (subpath "<root>/home/.gnupg")
    (subpath "<root>/home/.azure")
    (subpath "<root>/home/.kube")
    (subpath "<root>/home/.docker")
    (subpath "<root>/home/.config/gcloud")
    (subpath "<root>/home/.config/gh")
    (subpath "<root>/home/.netrc")
    (subpath "<root>/home/.npmrc")
    (subpath "<root>/home/.pypirc")
    (subpath "<root>/home/.git-credentials")
    (subpath "<root>/home/Pierwick")
    (subpath "<root>/home/.local/share/keyrings")
    (subpath "<root>/home/.pki")
    (subpath "<root>/home/.password-store")
    (subpath "<root>/home/.mozilla")
    (subpath "<root>/home/snap/firefox")
    (subpath "<root>/home/.var/app/org.mozilla.firefox")
    (subpath "<root>/home/.thunderbird")
    (subpath "<root>/home/.config/google-chrome")
    (subpath "<root>/home/.var/app/com.google.Chrome")
    (subpath "<root>/home/.config/chromium")
    (subpath "<root>/home/snap/chromium")
    (subpath "<root>/home/.var/app/org.chromium.Chromium")
    (subpath "<root>/home/.config/BraveSoftware")
    (subpath "<root>/home/snap/brave")
    (subpath "<root>/home/.var/app/com.brave.Browser")
    (subpath "<root>/home/.config/microsoft-edge")
    (subpath "<root>/home/.var/app/com.microsoft.Edge")
    (subpath "<root>/home/.config/vivaldi")
    (subpath "<root>/home/snap/vivaldi")
    (subpath "<root>/home/.var/app/com.vivaldi.Vivaldi")
    (subpath "<root>/home/.config/opera")
    (subpath "<root>/home/snap/opera")
    (subpath "<root>/home/.var/app/com.opera.Opera")
    (subpath "<root>/home/.local/share/Pierwick")
    (subpath "<root>/state")
    (subpath "<root>/sockets"))
; the folders above its own places can be looked at, not listed or read
(allow file-read-metadata
    (literal "<root>")
    (literal "<root>/code")
    (literal "<root>/home")
    (literal "<root>/home/Pierwick")
    (literal "<root>/repo")
    (literal "<root>/repo/.git")
    (literal "<root>/repo/.git/worktrees")
    (literal "<root>/sockets")
    (literal "<root>/state")
    (literal "<root>/state/AppData")
    (literal "<root>/state/GitHubApps")
    (literal "<root>/state/GitHubApps/a"))
; the folders above its own folder can be listed, not what is in them
(allow file-read*
    (literal "<root>/home")
    (literal "<root>/home/Pierwick"))
; Pierwick's runtimes
(allow file-read*
    (subpath "<root>/state/Runtimes"))
; its own places
(allow file-read* file-write*
    (subpath "<root>/home/Pierwick/notes")
    (subpath "<root>/state/AppData/1a2b3c4d-0000-4000-8000-000000000001")
    (subpath "<root>/state/Models")
    (regex #"^<root>/sockets/1a2b3c4d-[^/]+(/.*)?$"))
; files Pierwick hands it (the local domains' CA certificate), read only
(allow file-read*
    (literal "<root>/state/ca.pem"))
; a worktree's repository git folder
(allow file-read*
    (subpath "<root>/repo/.git"))
; the worktree's own git state
(allow file-read* file-write*
    (subpath "<root>/repo/.git/worktrees/feature"))
; this app's update downloads, read only
(allow file-read*
    (subpath "<root>/state/GitHubApps/a/mirrors"))
; the shared package caches, while installing only
(allow file-read* file-write*
    (subpath "<root>/state/Runtimes/cache"))
; Pierwick's own tool caches
(deny file-read* file-write*
    (subpath "<root>/state/Runtimes/pierwick-cache"))
; mach services: only the ones below (escapes through other processes live here)
(deny mach-lookup)
(allow mach-lookup (global-name "com.apple.system.logger") (global-name "com.apple.system.notification_center") (global-name "com.apple.system.opendirectoryd.libinfo") (global-name "com.apple.system.opendirectoryd.membership") (global-name "com.apple.system.DirectoryService.libinfo_v1") (global-name "com.apple.logd") (global-name "com.apple.diagnosticd") (global-name "com.apple.trustd") (global-name "com.apple.trustd.agent") (global-name "com.apple.SystemConfiguration.configd") (global-name "com.apple.SystemConfiguration.DNSConfiguration") (global-name "com.apple.dnssd.service") (global-name "com.apple.networkd") (global-name "com.apple.FSEvents") (global-name "com.apple.lsd.mapdb") (global-name "com.apple.MTLCompilerService") (global-name "com.apple.powerlog.plxpclogger.xpc") (global-name "com.apple.analyticsd") (global-name "com.apple.distributed_notifications@Uv3") (global-name "com.apple.FontObjectsServer") (global-name "com.apple.fonts"))
; no Apple Events, launchd jobs or preference writes
(deny appleevent-send)
(deny job-creation)
(deny user-preference-write)
(deny process-exec* (literal "/usr/bin/sudo") (literal "/usr/bin/su") (literal "/usr/bin/login") (literal "/usr/bin/osascript") (literal "/usr/bin/open") (literal "/bin/launchctl") (literal "/usr/bin/security") (literal "/usr/bin/crontab") (literal "/usr/bin/at") (literal "/usr/sbin/installer") (literal "/usr/bin/tccutil") (literal "/usr/bin/pbcopy") (literal "/usr/bin/pbpaste"))
; Unix sockets only in its own folders (no Docker socket, ssh-agent or other apps' databases)
(deny network-outbound (remote unix-socket))
(allow network-outbound (remote unix-socket (subpath "<root>/home/Pierwick/notes")) (remote unix-socket (subpath "<root>/state/AppData/1a2b3c4d-0000-4000-8000-000000000001")) (remote unix-socket (regex #"^<root>/sockets/1a2b3c4d-[^/]+(/.*)?$")) (remote unix-socket (path-literal "/run/systemd/resolve/io.systemd.Resolve")))
; signals and process information only within its own sandbox
(deny signal)
(allow signal (target same-sandbox))
(deny process-info*)
(allow process-info* (target same-sandbox))
(deny sysctl-read (sysctl-name-prefix "kern.proc"))
(deny mach-task-name)
(deny mach-priv-task-port)
)sbpl");
}

TEST(SandboxProfile, QuotesPathsBackslashesFirst) {
  EXPECT_EQ(quotedPath("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(profileText(FileRule::Matcher{FileRule::Regex{"^/a\"\\.b$"}}),
            "(regex #\"^/a\"\\.b$\")");
}

TEST(SandboxProfile, WritesTheOperationsOfARule) {
  struct Case {
    std::set<Op> operations;
    std::string head;
  };
  const std::vector<Case> cases = {{{Op::metadata}, "(allow file-read-metadata"},
                                   {{Op::read, Op::metadata}, "(allow file-read*"},
                                   {{Op::write}, "(allow file-write*"},
                                   {{Op::read, Op::write}, "(allow file-read* file-write*"},
                                   {{}, "(allow "}};
  for (const Case& entry : cases) {
    const FileRule rule{true, entry.operations, {FileRule::Subpath{"/a"}}, std::nullopt};
    EXPECT_EQ(profileText(rule), entry.head + "\n    (subpath \"/a\"))");
  }
  EXPECT_EQ(profileText(FileRule{false, {Op::read}, {}, std::nullopt}), "(deny file-read*\n    )");
  EXPECT_EQ(profileText(FileRule{true,
                                 {Op::read, Op::write},
                                 {FileRule::Subpath{"/a"}, FileRule::Literal{"/b"}},
                                 std::nullopt}),
            "(allow file-read* file-write*\n    (subpath \"/a\")\n    (literal \"/b\"))");
}

TEST(SandboxProfile, LeavesTheSocketPatternOutWithoutASocketFolder) {
  RichPolicy rich;
  rich.policy.socketBase.reset();
  const std::string text = SandboxProfile::render(rich.policy);
  EXPECT_EQ(text.find("(regex #\"^" + rich.root), std::string::npos);
  EXPECT_NE(
      text.find(
          "(remote unix-socket (path-literal \"/run/systemd/resolve/io.systemd.Resolve\")))\n"),
      std::string::npos);
  EXPECT_TRUE(text.ends_with("(deny mach-priv-task-port)\n"));
}

TEST(SandboxSpec, WritesTheProfileAtomicallyWithItsFingerprint) {
  test::TempDir temp;
  const AppID app = AppID::random();
  const std::string location = temp.path().string() + "/GitHubApps/x/sandbox-run.sb";
  const SandboxSpec first = SandboxSpec::write("(version 1)\n", location, app);
  EXPECT_EQ(first, SandboxSpec::write("(version 1)\n", location, app));
  EXPECT_EQ(first.fingerprint, SandboxSpec::fingerprintOf("(version 1)\n"));
  EXPECT_NE(first.fingerprint, SandboxSpec::fingerprintOf("(version 2)\n"));
  EXPECT_EQ(SandboxSpec::fingerprintOf(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::ifstream file(location);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "(version 1)\n");

  const json encoded = first;
  EXPECT_EQ(encoded.get<SandboxSpec>(), first);
  json missing = encoded;
  missing.erase("fingerprint");
  EXPECT_THROW(missing.get<SandboxSpec>(), DecodeError);

  std::ofstream(temp.path() / "file") << "x";
  try {
    SandboxSpec::write("text", (temp.path() / "file" / "sandbox-run.sb").string(), app);
    FAIL() << "wrote below a regular file";
  } catch (const PierwickError& error) {
    EXPECT_EQ(error.code(), PierwickError::Code::ioError);
    EXPECT_TRUE(error.message().starts_with("could not write the sandbox profile: "));
    EXPECT_EQ(error.details().at("path"), (temp.path() / "file" / "sandbox-run.sb").string());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace pierwick
