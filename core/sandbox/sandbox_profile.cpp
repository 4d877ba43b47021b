// The profile text of a sandbox policy.
#include "core/sandbox/sandbox_profile.h"

namespace pierwick {

const std::vector<std::string>& SandboxProfile::machServices() {
  static const std::vector<std::string> names = {"com.apple.system.logger",
                                                 "com.apple.system.notification_center",
                                                 "com.apple.system.opendirectoryd.libinfo",
                                                 "com.apple.system.opendirectoryd.membership",
                                                 "com.apple.system.DirectoryService.libinfo_v1",
                                                 "com.apple.logd",
                                                 "com.apple.diagnosticd",
                                                 "com.apple.trustd",
                                                 "com.apple.trustd.agent",
                                                 "com.apple.SystemConfiguration.configd",
                                                 "com.apple.SystemConfiguration.DNSConfiguration",
                                                 "com.apple.dnssd.service",
                                                 "com.apple.networkd",
                                                 "com.apple.FSEvents",
                                                 "com.apple.lsd.mapdb",
                                                 "com.apple.MTLCompilerService",
                                                 "com.apple.powerlog.plxpclogger.xpc",
                                                 "com.apple.analyticsd",
                                                 "com.apple.distributed_notifications@Uv3",
                                                 "com.apple.FontObjectsServer",
                                                 "com.apple.fonts"};
  return names;
}

const std::vector<std::string>& SandboxProfile::deniedExecutables() {
  static const std::vector<std::string> paths = {
      "/usr/bin/sudo",   "/usr/bin/su",         "/usr/bin/login",    "/usr/bin/osascript",
      "/usr/bin/open",   "/bin/launchctl",      "/usr/bin/security", "/usr/bin/crontab",
      "/usr/bin/at",     "/usr/sbin/installer", "/usr/bin/tccutil",  "/usr/bin/pbcopy",
      "/usr/bin/pbpaste"};
  return paths;
}

std::string quotedPath(const std::string& path) {
  std::string quoted = "\"";
  for (const char character : path) {
    if (character == '\\') {
      quoted += "\\\\";
    } else if (character == '"') {
      quoted += "\\\"";
    } else {
      quoted += character;
    }
  }
  return quoted + "\"";
}

std::string profileText(const FileRule::Matcher& matcher) {
  if (const auto* folder = std::get_if<FileRule::Subpath>(&matcher)) {
    return "(subpath " + quotedPath(folder->path) + ")";
  }
  if (const auto* exact = std::get_if<FileRule::Literal>(&matcher)) {
    return "(literal " + quotedPath(exact->path) + ")";
  }
  return "(regex #\"" + std::get<FileRule::Regex>(matcher).pattern() + "\")";
}

std::string profileText(const FileRule& rule) {
  using Op = FileRule::Operation;
  std::string operations;
  if (rule.operations == std::set<Op>{Op::metadata}) {
    operations = "file-read-metadata";
  } else {
    if (rule.operations.contains(Op::read)) {
      operations = "file-read*";
    }
    if (rule.operations.contains(Op::write)) {
      operations += operations.empty() ? "file-write*" : " file-write*";
    }
  }
  std::string text = std::string("(") + (rule.allow ? "allow" : "deny") + " " + operations;
  if (rule.matchers.empty()) {
    text += "\n    ";
  }
  for (const FileRule::Matcher& matcher : rule.matchers) {
    text += "\n    " + profileText(matcher);
  }
  return text + ")";
}

std::string SandboxProfile::render(const SandboxPolicy& policy) {
  std::vector<std::string> lines = {"(version 1)", "(allow default)"};
  for (const FileRule& rule : policy.rules()) {
    if (rule.comment) {
      lines.push_back("; " + *rule.comment);
    }
    lines.push_back(profileText(rule));
  }
  lines.emplace_back(
      "; mach services: only the ones below (escapes through other processes live here)");
  lines.emplace_back("(deny mach-lookup)");
  std::string lookups = "(allow mach-lookup";
  for (const std::string& name : machServices()) {
    lookups += " (global-name " + quotedPath(name) + ")";
  }
  lines.push_back(lookups + ")");
  lines.emplace_back("; no Apple Events, launchd jobs or preference writes");
  lines.emplace_back("(deny appleevent-send)");
  lines.emplace_back("(deny job-creation)");
  lines.emplace_back("(deny user-preference-write)");
  std::string executables = "(deny process-exec*";
  for (const std::string& path : deniedExecutables()) {
    executables += " (literal " + quotedPath(path) + ")";
  }
  lines.push_back(executables + ")");
  lines.emplace_back(
      "; Unix sockets only in its own folders (no Docker socket, ssh-agent or other apps' "
      "databases)");
  lines.emplace_back("(deny network-outbound (remote unix-socket))");
  std::string sockets = "(allow network-outbound (remote unix-socket (subpath " +
                        quotedPath(resolvedPath(policy.appFolder)) + "))" +
                        " (remote unix-socket (subpath " +
                        quotedPath(resolvedPath(policy.appData)) + "))";
  if (const auto pattern = policy.socketFolderPattern()) {
    sockets += " (remote unix-socket (regex #\"" + *pattern + "\"))";
  }
  sockets += std::string(" (remote unix-socket (path-literal \"") + resolverSocket + "\")))";
  lines.push_back(sockets);
  lines.emplace_back("; signals and process information only within its own sandbox");
  lines.emplace_back("(deny signal)");
  lines.emplace_back("(allow signal (target same-sandbox))");
  lines.emplace_back("(deny process-info*)");
  lines.emplace_back("(allow process-info* (target same-sandbox))");
  lines.emplace_back("(deny sysctl-read (sysctl-name-prefix \"kern.proc\"))");
  lines.emplace_back("(deny mach-task-name)");
  lines.emplace_back("(deny mach-priv-task-port)");
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

}  // namespace pierwick
