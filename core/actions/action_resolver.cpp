// Resolution of actions at the moment of use, and the placeholders of open targets.
#include "core/actions/action_resolver.h"

#include <unistd.h>

#include <algorithm>

#include "core/base/ascii_case.h"
#include "core/config/action_placeholders.h"
#include "core/config/action_validation.h"
#include "core/config/url_reference.h"

namespace pierwick {
namespace {

ActionUnavailable unavailable(std::string message) {
  return ActionUnavailable{PierwickError::Code::actionUnavailable, std::move(message)};
}

bool isAcceptableWebAddress(const std::string& text) {
  const std::optional<URLReference> reference = URLReference::parse(text);
  if (!reference || !reference->scheme || !reference->host || reference->host->empty()) {
    return false;
  }
  const std::string scheme = asciiLowercased(*reference->scheme);
  return scheme == "http" || scheme == "https";
}

std::variant<ResolvedAction, ActionUnavailable> resolveOpen(const std::string& target,
                                                            const ActionContext& context) {
  auto expanded = ActionResolver::expandPlaceholders(target, context.placeholders);
  if (auto* failure = std::get_if<ActionUnavailable>(&expanded)) {
    return std::move(*failure);
  }
  const std::string& text = std::get<std::string>(expanded);
  // Judged on the target as written, so a placeholder cannot turn a path into an address.
  if (!std::holds_alternative<ActionValidation::NotWebAddress>(
          ActionValidation::urlScheme(target))) {
    if (!isAcceptableWebAddress(text)) {
      return unavailable("'" + text + "' isn't an http:// or https:// URL");
    }
    return ResolvedAction(OpenTarget(OpenURL{text}));
  }
  auto resolved = ProjectContainment::resolve(text, context.projectPath);
  if (const auto* failure = std::get_if<ContainmentFailure>(&resolved)) {
    return unavailable(pierwick::text(*failure));
  }
  const std::filesystem::path& file = std::get<std::filesystem::path>(resolved);
  if (ActionResolver::couldRunCode(file)) {
    return unavailable(text + " can't be opened by an action: it could run code");
  }
  return ResolvedAction(OpenTarget(OpenFile{file}));
}

}  // namespace

const std::set<std::string>& ActionResolver::codeExtensions() {
  // The opener here is xdg-open, which launches desktop entries, AppImages and installers as
  // readily as scripts, so those count as code too.
  static const std::set<std::string> extensions = {
      "command", "terminal", "tool",    "workflow", "scpt",    "scptd",     "app",  "pkg",
      "mpkg",    "webloc",   "inetloc", "fileloc",  "sh",      "zsh",       "bash", "py",
      "rb",      "pl",       "jar",     "dmg",      "desktop", "appimage",  "run",  "exe",
      "msi",     "deb",      "rpm",     "snap",     "flatpak", "flatpakref"};
  return extensions;
}

std::variant<ResolvedAction, ActionUnavailable> ActionResolver::resolve(
    const QuickAction& action, const ActionContext& context) {
  if (context.archived) {
    return ActionUnavailable{PierwickError::Code::archived,
                             "App is archived. Unarchive it in Pierwick."};
  }
  if (context.folderMissing) {
    return ActionUnavailable{PierwickError::Code::folderMissing,
                             "The project folder is missing: " + context.projectPath};
  }
  if (!action.problems.empty()) {
    return unavailable(action.problems.front());
  }
  if (const auto* open = std::get_if<ActionOpen>(&action.kind)) {
    return resolveOpen(open->target, context);
  }
  const auto& command = std::get<ActionCommand>(action.kind);
  ActionInputs inputs =
      ActionInputs::of(command, context.config ? &*context.config : nullptr, context.defaultShell);
  auto folder = ProjectContainment::resolve(command.cwd, context.projectPath);
  if (const auto* failure = std::get_if<ContainmentFailure>(&folder)) {
    return unavailable("Working directory " + command.cwd + ": " + text(*failure));
  }
  ActionFingerprint fingerprint = inputs.fingerprint();
  return ResolvedAction(ResolvedCommand{std::move(inputs), std::move(fingerprint), action.timeout});
}

std::variant<std::string, ActionUnavailable> ActionResolver::expandPlaceholders(
    std::string_view target, const PlaceholderContext& placeholders) {
  std::string result;
  std::optional<std::string> firstFailure;
  std::size_t copiedUpTo = 0;
  for (const ActionPlaceholder& placeholder : findActionPlaceholders(target)) {
    result.append(target.substr(copiedUpTo, placeholder.begin - copiedUpTo));
    copiedUpTo = placeholder.end;
    const bool isURL = placeholder.word == "url";
    const std::string service(placeholder.service.value_or(""));
    std::optional<std::string> value;
    std::string failure;
    if (isURL && !placeholder.service) {
      value = placeholders.appURL;
      failure = "this project has no URL yet";
    } else if (!placeholder.service) {
      failure = "unknown placeholder";
    } else if (isURL) {
      if (const auto found = placeholders.serviceURLs.find(service);
          found != placeholders.serviceURLs.end()) {
        value = found->second;
      }
      failure = service + " has no port";
    } else {
      if (const auto found = placeholders.servicePorts.find(service);
          found != placeholders.servicePorts.end()) {
        value = std::to_string(found->second);
      }
      failure = service + " has no port";
    }
    if (value) {
      result += *value;
    } else if (!firstFailure) {
      firstFailure = failure;
    }
  }
  result.append(target.substr(copiedUpTo));
  if (firstFailure) {
    return unavailable(*firstFailure);
  }
  return result;
}

PlaceholderContext ActionResolver::placeholderContext(const AppConfig* config,
                                                      const AppRouteURLs* routes,
                                                      const std::vector<std::string>& linkURLs) {
  PlaceholderContext context;
  if (config == nullptr) {
    if (!linkURLs.empty()) {
      context.appURL = linkURLs.front();
    }
    return context;
  }
  for (const ServiceConfig& service : config->services) {
    const std::vector<int> ports = service.knownPorts();
    std::optional<int> port;
    if (!ports.empty()) {
      port = ports.front();
      context.servicePorts[service.name] = *port;
    } else {
      context.servicePorts.erase(service.name);
    }
    const auto routed = routes ? routes->serviceURLs.find(service.name)
                               : std::map<std::string, std::string>::const_iterator();
    if (routes && routed != routes->serviceURLs.end()) {
      context.serviceURLs[service.name] = routed->second;
    } else if (port) {
      context.serviceURLs[service.name] = "http://localhost:" + std::to_string(*port);
    } else {
      context.serviceURLs.erase(service.name);
    }
  }
  const ServiceConfig* primary = nullptr;
  const auto flagged = std::ranges::find_if(config->services, &ServiceConfig::primary);
  if (flagged != config->services.end()) {
    primary = &*flagged;
  } else {
    const auto withPort = std::ranges::find_if(config->services, [&](const ServiceConfig& service) {
      return context.servicePorts.contains(service.name);
    });
    primary = withPort == config->services.end() ? nullptr : &*withPort;
  }
  if (routes && routes->appURL) {
    context.appURL = routes->appURL;
  } else if (primary != nullptr) {
    if (const auto found = context.serviceURLs.find(primary->name);
        found != context.serviceURLs.end()) {
      context.appURL = found->second;
    }
  }
  return context;
}

bool ActionResolver::couldRunCode(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return true;
  }
  std::string extension = path.extension().string();
  if (!extension.empty()) {
    extension.erase(0, 1);
  }
  if (codeExtensions().contains(asciiLowercased(extension))) {
    return true;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace pierwick
