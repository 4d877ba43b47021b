#include "core/process/exit_status.h"

#include "core/base/json.h"

#include <sys/wait.h>

#include <cstring>

#include <fmt/format.h>

namespace pierwick {

ExitStatus ExitStatus::fromWaitStatus(int status) {
  if (WIFSIGNALED(status)) {
    return signaled(WTERMSIG(status));
  }
  return exited(WEXITSTATUS(status));
}

std::string ExitStatus::description() const {
  if (const auto* exit = std::get_if<Exited>(&value)) {
    return fmt::format("exited with code {}", exit->code);
  }
  const int number = std::get<Signaled>(value).signal;
  const char* text = ::strsignal(number);
  return fmt::format("killed by signal {} ({})", number, text != nullptr ? text : "?");
}

bool ExitStatus::isSuccess() const {
  const auto* exit = std::get_if<Exited>(&value);
  return exit != nullptr && exit->code == 0;
}

void to_json(json& value, const ExitStatus& status) {
  if (const auto* exit = std::get_if<ExitStatus::Exited>(&status.value)) {
    value = encodeCase("exited", json{{"_0", exit->code}});
  } else {
    value =
        encodeCase("signaled", json{{"_0", std::get<ExitStatus::Signaled>(status.value).signal}});
  }
}

void from_json(const json& value, ExitStatus& status) {
  if (!value.is_object() || value.size() != 1) {
    throw DecodeError("Invalid number of keys found, expected one.");
  }
  const auto [name, payload] = decodeCase(value, {"exited", "signaled"});
  const auto number = getRequired<std::int32_t>(payload, "_0");
  status = name == "exited" ? ExitStatus::exited(number) : ExitStatus::signaled(number);
}

}  // namespace pierwick
