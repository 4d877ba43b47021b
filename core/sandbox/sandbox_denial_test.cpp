// Recognising denials: the kernel's Landlock audit records, the profile language's deny
// messages, and the refusals apps print themselves.
#include "core/sandbox/sandbox_denial.h"
#include "core/base/json.h"

#include <gtest/gtest.h>

namespace pierwick {
namespace {

using Operation = SandboxDenial::Operation;
using LogEvent = SandboxDenialParser::LogEvent;
using AppReported = SandboxDenialParser::AppReported;

std::string journalLine(const std::string& message) {
  return json{{"MESSAGE", message}, {"_TRANSPORT", "audit"}, {"__REALTIME_TIMESTAMP", "1"}}.dump();
}

TEST(SandboxDenialParser, ReadsLandlockAuditRecordsOfKnownDomains) {
  SandboxDenialParser::Domains domains;
  EXPECT_EQ(SandboxDenialParser::parseAuditEvent(
                journalLine("LANDLOCK_DOMAIN domain=1a2b3c4d5 status=allocated mode=enforcing "
                            "pid=4242 uid=1000 exe=\"/usr/bin/node\" comm=\"node\""),
                domains),
            std::nullopt);
  // The audit system writes a name with a blank in hexadecimal ("my tool").
  SandboxDenialParser::parseAuditEvent(
      journalLine("LANDLOCK_DOMAIN domain=77 status=allocated mode=enforcing pid=77 uid=1000 "
                  "exe=\"/x\" comm=6D7920746F6F6C"),
      domains);

  struct Case {
    std::string message;
    std::optional<LogEvent> expected;
  };
  const std::vector<Case> cases = {
      {"LANDLOCK_ACCESS domain=1a2b3c4d5 blockers=fs.read_file path=\"/home/ann/.ssh/id_rsa\" "
       "dev=\"sda1\" ino=1234",
       LogEvent{4242, "node", Operation::read, "/home/ann/.ssh/id_rsa"}},
      {"LANDLOCK_ACCESS domain=1a2b3c4d5 blockers=fs.read_dir path=\"/home/ann/Desktop\" "
       "dev=\"sda1\" ino=9",
       LogEvent{4242, "node", Operation::read, "/home/ann/Desktop"}},
      {"LANDLOCK_ACCESS domain=77 blockers=fs.make_reg path=\"/home/ann/Documents\" "
       "dev=\"sda1\" ino=5 name=\"out.csv\"",
       LogEvent{77, "my tool", Operation::write, "/home/ann/Documents/out.csv"}},
      {"LANDLOCK_ACCESS domain=77 blockers=fs.write_file,fs.truncate "
       "path=2F686F6D652F616E6E2F6120622E747874 dev=\"sda1\" ino=5",
       LogEvent{77, "my tool", Operation::write, "/home/ann/a b.txt"}},
      {"LANDLOCK_ACCESS domain=77 blockers=scope.signal opid=1 ocomm=\"systemd\"",
       LogEvent{77, "my tool", Operation::other, "scope.signal opid=1 ocomm=\"systemd\""}},
      {"LANDLOCK_ACCESS domain=99 blockers=fs.read_file path=\"/etc/shadow\"", std::nullopt},
      {"LANDLOCK_ACCESS domain=77 blockers=fs.read_file path=\"relative\"", std::nullopt},
      {"SYSCALL arch=c000003e syscall=257 success=no exit=-13 pid=77", std::nullopt},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(SandboxDenialParser::parseAuditEvent(journalLine(entry.message), domains),
              entry.expected)
        << entry.message;
  }

  // journald versions that keep the type in a field of its own.
  const std::string typed = json{
      {"MESSAGE", "domain=1a2b3c4d5 blockers=fs.execute path=\"/home/ann/bin/x\""},
      {"_AUDIT_TYPE_NAME",
       "LANDLOCK_ACCESS"}}.dump();
  EXPECT_EQ(SandboxDenialParser::parseAuditEvent(typed, domains),
            (LogEvent{4242, "node", Operation::read, "/home/ann/bin/x"}));

  SandboxDenialParser::parseAuditEvent(
      journalLine("LANDLOCK_DOMAIN domain=1a2b3c4d5 status=deallocated denials=3"), domains);
  EXPECT_EQ(SandboxDenialParser::parseAuditEvent(journalLine(cases[0].message), domains),
            std::nullopt);
  for (const char* noise : {"-- Journal begins --", "{not json LANDLOCK_", "[\"LANDLOCK_\"]",
                            R"({"MESSAGE":42,"x":"LANDLOCK_"})"}) {
    EXPECT_EQ(SandboxDenialParser::parseAuditEvent(noise, domains), std::nullopt) << noise;
  }
}

TEST(SandboxDenialParser, ReadsTheProfileLanguagesDenyMessages) {
  struct Case {
    std::string message;
    std::optional<LogEvent> expected;
  };
  const std::vector<Case> cases = {
      {"Sandbox: node(4242) deny(1) file-read-data /Users/ann/.ssh/id_rsa",
       LogEvent{4242, "node", Operation::read, "/Users/ann/.ssh/id_rsa"}},
      {"3 duplicate reports for Sandbox: python3.12(77) deny(1) file-write-create "
       "/Users/ann/Documents/out.csv",
       LogEvent{77, "python3.12", Operation::write, "/Users/ann/Documents/out.csv"}},
      {"Sandbox: git(9) deny(1) mach-lookup com.apple.SecurityServer",
       LogEvent{9, "git", Operation::other, "mach-lookup com.apple.SecurityServer"}},
      {"Sandbox: node(4242) deny(1) file-read-metadata", std::nullopt},
      {"System Policy: node(1) deny(1) file-read-data /x",
       LogEvent{1, "node", Operation::read, "/x"}},
      {"Sandbox: a(b)(c(12) deny(1) file-read-data /y",
       LogEvent{12, "a(b)(c", Operation::read, "/y"}},
      {"Sandbox: node(4294967296) deny(1) file-read-data /x", std::nullopt},
      {"Sandbox: x(5) deny(1) file-read-xattr path:/Users/ann/a.txt xattr:com.apple.quarantine",
       LogEvent{5, "x", Operation::read, "/Users/ann/a.txt"}},
      {"Sandbox: x(5) deny(1) file-read-xattr /Users/ann/a.txt xattr:com.apple.quarantine",
       LogEvent{5, "x", Operation::read, "/Users/ann/a.txt xattr:com.apple.quarantine"}},
      {"Sandbox: x(5) deny(1) file-read-data not-a-path", std::nullopt},
      {"Sandbox: x(5) deny(1) network-outbound 127.0.0.1:5432",
       LogEvent{5, "x", Operation::other, "network-outbound 127.0.0.1:5432"}},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(SandboxDenialParser::parseLogMessage(entry.message), entry.expected) << entry.message;
  }
}

TEST(SandboxDenialParser, ReadsRefusalsAppsPrint) {
  struct Case {
    std::string line;
    std::optional<AppReported> expected;
  };
  const std::vector<Case> cases = {
      {"Error: EPERM: operation not permitted, mkdir '/Users/ann/Pictures/cache'",
       AppReported{"/Users/ann/Pictures/cache", Operation::write}},
      {"Error: EPERM: operation not permitted, scandir '/Users/ann/Desktop'",
       AppReported{"/Users/ann/Desktop", Operation::read}},
      {"PermissionError: [Errno 1] Operation not permitted: '/Users/ann/Music/lib.db'",
       AppReported{"/Users/ann/Music/lib.db", Operation::read}},
      {"cp: /Users/ann/Movies/a.mov: Operation not permitted",
       AppReported{"/Users/ann/Movies/a.mov", Operation::write}},
      {"ls: /Users/ann/Movies: Operation not permitted",
       AppReported{"/Users/ann/Movies", Operation::read}},
      {"/usr/bin/touch: /Users/ann/Desktop/x: Operation not permitted",
       AppReported{"/Users/ann/Desktop/x", Operation::write}},
      // Landlock refuses with EACCES.
      {"Error: EACCES: permission denied, open '/home/ann/.ssh/id_rsa'",
       AppReported{"/home/ann/.ssh/id_rsa", Operation::read}},
      {"Error: EACCES: permission denied, mkdir '/home/ann/Pictures/cache'",
       AppReported{"/home/ann/Pictures/cache", Operation::write}},
      {"PermissionError: [Errno 13] Permission denied: '/home/ann/Music/lib.db'",
       AppReported{"/home/ann/Music/lib.db", Operation::read}},
      {"    os.makedirs(path)  PermissionError: [Errno 13] Permission denied: \"/home/ann/x\"",
       AppReported{"/home/ann/x", Operation::write}},
      {"PermissionError: [Errno 13] Permission denied: '/home/ann/format'",
       AppReported{"/home/ann/format", Operation::read}},
      {"cat: /home/ann/.aws/credentials: Permission denied",
       AppReported{"/home/ann/.aws/credentials", Operation::read}},
      {"touch: cannot touch '/home/ann/Desktop/x': Permission denied",
       AppReported{"/home/ann/Desktop/x", Operation::write}},
      {"EPERM: operation not permitted, MKDIR '/x'", AppReported{"/x", Operation::read}},
      {"Operation not permitted, but nothing else", std::nullopt},
      {"Permission denied (publickey).", std::nullopt},
      {"all good: /home/ann/x", std::nullopt},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(SandboxDenialParser::parseAppReported(entry.line), entry.expected) << entry.line;
  }
}

TEST(SandboxDenialParser, ReadsOnlyTheFirst64KiBOfALine) {
  const std::string refusal = "cat: /home/ann/x: Permission denied";
  EXPECT_TRUE(SandboxDenialParser::parseAppReported(std::string(1000, 'a') + " " + refusal) ==
              std::nullopt);  // the tool pattern is anchored at the start
  EXPECT_EQ(SandboxDenialParser::parseAppReported("Error: EACCES: permission denied, open '/a'" +
                                                  std::string(70000, ' ')),
            (AppReported{"/a", Operation::read}));
  EXPECT_EQ(SandboxDenialParser::parseAppReported(std::string(70000, ' ') +
                                                  "Error: EACCES: permission denied, open '/a'"),
            std::nullopt);
  EXPECT_FALSE(SandboxDenialParser::mayReportDenial("a perfectly ordinary line"));
  EXPECT_TRUE(SandboxDenialParser::mayReportDenial("PERMISSION DENIED"));
}

TEST(SandboxDenial, CodesAsJSON) {
  const SandboxDenial denial{
      SandboxDenial::Evidence::appReported,
      AppID{*Uuid::parse("1A2B3C4D-0000-4000-8000-000000000001")},
      "/home/ann/Documents/a",
      Operation::write,
      "",
      *parseISO8601("2026-12-17T08:00:00Z"),
      ProtectedLocation{ProtectedLocation::Kind::userFolder, "Documents", "/home/ann/Documents"}};
  const json encoded = denial;
  EXPECT_EQ(canonicalJSON(encoded),
            R"({"app":"1A2B3C4D-0000-4000-8000-000000000001","date":"2026-12-17T08:00:00Z",)"
            R"("evidence":"appReported","location":{"grantRoot":"/home/ann/Documents",)"
            R"("kind":"userFolder","name":"Documents"},"operation":"write",)"
            R"("path":"/home/ann/Documents/a","process":""})");
  EXPECT_EQ(encoded.get<SandboxDenial>(), denial);
  json withoutLocation = encoded;
  withoutLocation.erase("location");
  EXPECT_EQ(withoutLocation.get<SandboxDenial>().location, std::nullopt);
  json wrongOperation = encoded;
  wrongOperation["operation"] = "execute";
  EXPECT_THROW(wrongOperation.get<SandboxDenial>(), DecodeError);
}

}  // namespace
}  // namespace pierwick
