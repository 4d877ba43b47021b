#include "core/git/fetch_error.h"

#include "core/base/json.h"
#include "core/base/one_line_summary.h"
#include "core/config/unicode_text.h"

namespace pierwick {
namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace

std::string FetchError::message() const {
  return std::visit(
      Overloaded{
          [](const Auth&) -> std::string {
            return "Fetch needs credentials — run `git fetch` in Terminal once";
          },
          [](const Offline&) -> std::string { return "Couldn't reach the remote (offline?)"; },
          [](const NotFound&) -> std::string {
            return "Remote repository not found, or no access";
          },
          [](const Busy&) -> std::string { return "Repository is busy (another git process)"; },
          [](const Timeout&) -> std::string { return "Fetch timed out after 30 s"; },
          [](const Other& other) { return other.summary; },
      },
      value);
}

bool FetchError::needsUserAction() const {
  return std::holds_alternative<Auth>(value) || std::holds_alternative<NotFound>(value);
}

bool FetchError::isReportable() const { return !std::holds_alternative<Busy>(value); }

bool containsAny(std::initializer_list<std::string_view> fragments, std::string_view text) {
  for (const std::string_view fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

FetchError FetchErrorClassifier::classify(std::string_view output) {
  const std::string lower = lowercased(output);
  if (containsAny(
          {"permission denied (publickey", "authentication failed", "could not read username",
           "could not read password", "terminal prompts disabled", "host key verification failed"},
          lower)) {
    return {FetchError::Auth{}};
  }
  if (containsAny({"repository not found", "does not appear to be a git repository"}, lower)) {
    return {FetchError::NotFound{}};
  }
  if (containsAny({"could not resolve host", "network is unreachable", "connection timed out",
                   "operation timed out", "no route to host", "connection refused",
                   "failed to connect to", "couldn't connect to server", "could not resolve proxy"},
                  lower)) {
    return {FetchError::Offline{}};
  }
  if (containsAny({"index.lock", ".lock': file exists"}, lower)) {
    return {FetchError::Busy{}};
  }
  return {FetchError::Other{oneLineSummary(output, "git fetch failed")}};
}

void to_json(json& value, const FetchError& error) {
  value = std::visit(Overloaded{
                         [](const FetchError::Auth&) { return encodeCase("auth"); },
                         [](const FetchError::Offline&) { return encodeCase("offline"); },
                         [](const FetchError::NotFound&) { return encodeCase("notFound"); },
                         [](const FetchError::Busy&) { return encodeCase("busy"); },
                         [](const FetchError::Timeout&) { return encodeCase("timeout"); },
                         [](const FetchError::Other& other) {
                           return encodeCase("other", json{{"_0", other.summary}});
                         },
                     },
                     error.value);
}

void from_json(const json& value, FetchError& error) {
  const auto [name, payload] =
      decodeCase(value, {"auth", "offline", "notFound", "busy", "timeout", "other"});
  if (name == "auth") {
    error = {FetchError::Auth{}};
  } else if (name == "offline") {
    error = {FetchError::Offline{}};
  } else if (name == "notFound") {
    error = {FetchError::NotFound{}};
  } else if (name == "busy") {
    error = {FetchError::Busy{}};
  } else if (name == "timeout") {
    error = {FetchError::Timeout{}};
  } else {
    error = {FetchError::Other{getRequired<std::string>(payload, "_0")}};
  }
}

}  // namespace pierwick
