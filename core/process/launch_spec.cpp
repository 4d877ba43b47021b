#include "core/process/launch_spec.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <expected>

#include <fmt/format.h>

#include "core/base/pierwick_error.h"
#include "core/base/text_trim.h"
#include "core/platform/process_table.h"
#include "core/state/atomic_write.h"
#include "core/state/canonical_path.h"
#include "core/state/read_beneath.h"

namespace pierwick {
namespace {

std::filesystem::path againstProject(const std::string& configured, const LaunchContext& context) {
  return configured.starts_with("/") ? std::filesystem::path(configured)
                                     : context.projectDirectory / configured;
}

// Env files come with downloaded projects: a pipe or a device in a file's place must not hang
// the start, and a huge file must not be read whole. The environment of a process cannot hold
// more than a few MiB anyway.
constexpr std::uint64_t envFileLimit = 1024 * 1024;

PierwickError envFileError(std::string message, const LaunchContext& context,
                           const std::string& path) {
  return PierwickError(
      PierwickError::Code::ioError, std::move(message),
      {{std::string(detailKey::service), context.service.name}, {"env_file", path}});
}

void overlay(Environment& environment, const Environment& layer) {
  for (const auto& [key, value] : layer) {
    environment.insert_or_assign(key, value);
  }
}

bool isKey(std::string_view key) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (key.empty() || !(isLetter(key.front()) || key.front() == '_')) {
    return false;
  }
  for (const char c : key) {
    if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string standardPath(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with("/")) {
    text.pop_back();
  }
  return text;
}

namespace LaunchSpecResolver {

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.find('"', 1) != std::string_view::npos) {
    const std::string_view inner = value.substr(1, value.rfind('"') - 1);
    std::string text;
    for (std::size_t index = 0; index < inner.size(); ++index) {
      if (inner[index] != '\\') {
        text.push_back(inner[index]);
        continue;
      }
      if (++index == inner.size()) {
        break;  // a backslash that ends the text is dropped
      }
      const char escaped = inner[index];
      text.push_back(escaped == 'n'   ? '\n'
                     : escaped == 't' ? '\t'
                     : escaped == 'r' ? '\r'
                                      : escaped);
    }
    return text;
  }
  if (value.size() >= 2 && value.front() == '\'' && value.find('\'', 1) != std::string_view::npos) {
    return std::string(value.substr(1, value.rfind('\'') - 1));
  }
  const std::size_t comment = value.find(" #");
  if (comment != std::string_view::npos) {
    return std::string(trimSpaces(value.substr(0, comment)));
  }
  return std::string(value);
}

Environment parseEnvFile(std::string_view text) {
  Environment variables;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = trimSpaces(text.substr(start, end - start));
    start = end + 1;
    // CRLF files read like LF files.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.starts_with("#")) {
      continue;
    }
    if (line.starts_with("export ")) {
      line = trimSpaces(line.substr(7));
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimSpaces(line.substr(0, equals));
    if (!isKey(key)) {
      continue;
    }
    variables.insert_or_assign(std::string(key), unquote(trimSpaces(line.substr(equals + 1))));
  }
  return variables;
}

Environment readEnvFiles(const std::string& configuredPath, const LaunchContext& context) {
  const std::string standard = standardPath(againstProject(configuredPath, context));
  std::expected<std::string, RegularFileReadError> text;
  std::string readPath = standard;
  if (!context.sandbox) {
    text = readRegularFile(standard, envFileLimit, SymbolicLinks::resolve);
  } else {
    const std::string project = canonicalPath(context.projectDirectory.string());
    readPath = canonicalPath(standard);
    if (!readPath.starts_with(project + "/")) {
      throw envFileError(fmt::format("env_file {} is outside the app's folder; Pierwick doesn't "
                                     "read it",
                                     configuredPath),
                         context, standard);
    }
    text = readBeneath(project, readPath.substr(project.size() + 1), envFileLimit);
  }
  if (!text && text.error() == RegularFileReadError::tooLarge) {
    throw envFileError(
        fmt::format("env_file {} is larger than 1 MiB ({})", configuredPath, readPath), context,
        readPath);
  }
  if (!text || validUTF8(*text) != *text) {
    throw envFileError(fmt::format("env_file {} not found ({})", configuredPath, readPath), context,
                       readPath);
  }
  return parseEnvFile(*text);
}

ResolvedLaunchSpec resolve(const LaunchContext& context) {
  const ShellMode shellMode = context.service.shell.value_or(context.app.shell);
  const auto shellVariable = context.baseEnvironment.find("SHELL");
  auto [argv, notice] =
      ShellResolver::argv(context.service.command, shellMode,
                          shellVariable == context.baseEnvironment.end()
                              ? std::nullopt
                              : std::optional<std::string>(shellVariable->second));

  const std::string cwd = standardPath(againstProject(context.service.cwd, context));
  struct stat status {};
  if (::stat(cwd.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw PierwickError(
        PierwickError::Code::ioError,
        fmt::format("working directory {} does not exist ({})", context.service.cwd, cwd),
        {{std::string(detailKey::service), context.service.name}, {"cwd", cwd}});
  }
  // A sandboxed service started in a closed place would hold it open through its working folder;
  // the helper refuses such a start too, but only after building the sandbox.
  if (context.sandbox) {
    const std::string project = canonicalPath(context.projectDirectory.string());
    const std::string folder = canonicalPath(cwd);
    if (folder != project && !folder.starts_with(project + "/")) {
      throw PierwickError(
          PierwickError::Code::ioError,
          fmt::format("working directory {} is outside the app's folder; a sandboxed service "
                      "runs only in its own places",
                      context.service.cwd),
          {{std::string(detailKey::service), context.service.name}, {"cwd", cwd}});
    }
  }

  // Each layer writes over the ones before: the project's configuration can replace every
  // variable Pierwick sets, the base environment none of them.
  Environment environment = context.baseEnvironment;
  overlay(environment, {{"TERM", "xterm-256color"},
                        {"COLORTERM", "truecolor"},
                        {"FORCE_COLOR", "1"},
                        {"COMPOSE_MENU", "false"},
                        {"PIERWICK", "1"},
                        {"PIERWICK_APP", context.appID.description()},
                        {"PIERWICK_SERVICE", context.service.name}});
  overlay(environment, context.pierwickEnvironment);
  if (context.app.envFile) {
    overlay(environment, readEnvFiles(*context.app.envFile, context));
  }
  overlay(environment, context.app.env);
  if (context.service.envFile) {
    overlay(environment, readEnvFiles(*context.service.envFile, context));
  }
  overlay(environment, context.service.env);

  ResolvedLaunchSpec spec;
  spec.service = ServiceID{context.appID, context.service.name};
  spec.command = context.service.command;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  spec.env = std::move(environment);
  spec.shellMode = shellMode;
  spec.stop = context.service.stop;
  spec.health = context.service.health;
  spec.ports = context.service.knownPorts();
  spec.readyAfter = context.service.readyAfter;
  spec.startTimeout = context.service.startTimeout;
  spec.restart = context.service.restart;
  spec.notice = std::move(notice);
  spec.pierwickRevision = context.pierwickRevision;
  if (context.pierwickEnvironment.contains("PIERWICK_WORKTREE")) {
    spec.listenerOwnership = true;
  }
  spec.sandbox = context.sandbox;
  return spec;
}

asio::awaitable<ResolvedLaunchSpec> resolve(BlockingPool& pool, LaunchContext context) {
  // By address: under g++ 12, BlockingPool::run destroys its work object twice, which only a
  // work object without a destructor survives. The context lives in this frame until then.
  const LaunchContext* const held = &context;
  auto resolveHeld = [held] { return resolve(*held); };
  co_return co_await pool.run(resolveHeld);
}

}  // namespace LaunchSpecResolver

void to_json(json& value, const ResolvedLaunchSpec& spec) {
  value = json{{"service", spec.service},
               {"command", spec.command},
               {"argv", spec.argv},
               {"cwd", spec.cwd},
               {"env", spec.env},
               {"shellMode", spec.shellMode},
               {"stop", spec.stop},
               {"ports", spec.ports},
               {"readyAfter", spec.readyAfter},
               {"startTimeout", spec.startTimeout},
               {"restart", spec.restart}};
  putOptional(value, "health", spec.health);
  putOptional(value, "notice", spec.notice);
  putOptional(value, "pierwickRevision", spec.pierwickRevision);
  putOptional(value, "listenerOwnership", spec.listenerOwnership);
  putOptional(value, "sandbox", spec.sandbox);
}

void from_json(const json& value, ResolvedLaunchSpec& spec) {
  spec.service = getRequired<ServiceID>(value, "service");
  spec.command = getRequired<std::string>(value, "command");
  spec.argv = getRequired<std::vector<std::string>>(value, "argv");
  spec.cwd = getRequired<std::string>(value, "cwd");
  spec.env = getRequired<Environment>(value, "env");
  spec.shellMode = getRequired<ShellMode>(value, "shellMode");
  spec.stop = getRequired<StopSpec>(value, "stop");
  spec.health = getOptional<HealthCheckSpec>(value, "health");
  spec.ports = getRequired<std::vector<int>>(value, "ports");
  spec.readyAfter = getRequired<Duration>(value, "readyAfter");
  spec.startTimeout = getRequired<Duration>(value, "startTimeout");
  spec.restart = getRequired<RestartSpec>(value, "restart");
  spec.notice = getOptional<std::string>(value, "notice");
  spec.pierwickRevision = getOptional<std::string>(value, "pierwickRevision");
  spec.listenerOwnership = getOptional<bool>(value, "listenerOwnership");
  spec.sandbox = getOptional<SandboxSpec>(value, "sandbox");
}

}  // namespace pierwick
