#include "proxy/domain_install_state.h"

#include <array>
#include <utility>

#include "core/base/pierwick_error.h"
#include "core/base/uuid.h"
#include "core/state/atomic_write.h"

namespace pierwick {
namespace {

using StepState = DomainInstallState::StepState;

constexpr std::array<std::pair<StepState, std::string_view>, 4> stateWords = {{
    {StepState::absent, "absent"},
    {StepState::installing, "installing"},
    {StepState::installed, "installed"},
    {StepState::removing, "removing"},
}};

json itemJSON(const DomainInstallState::Item& item) {
  json value = json::object();
  for (const auto& [state, word] : stateWords) {
    if (state == item.state) {
      value["state"] = word;
    }
  }
  putOptional(value, "sha256", item.sha256);
  return value;
}

DomainInstallState::Item itemFromJSON(const json& value) {
  const std::string word = getRequired<std::string>(value, "state");
  for (const auto& [state, known] : stateWords) {
    if (word == known) {
      return {state, getOptional<std::string>(value, "sha256")};
    }
  }
  throw DecodeError("unknown step state \"" + word + "\"");
}

}  // namespace

DomainInstallState DomainInstallState::fresh() {
  return DomainInstallState{Uuid::random().lowercaseText(), {}, {}};
}

bool DomainInstallState::isInstalled() const {
  return ca.state == StepState::installed && resolver.state == StepState::installed;
}

bool DomainInstallState::isInterrupted() const {
  return ca.state == StepState::installing || ca.state == StepState::removing ||
         ca.state != resolver.state;
}

void to_json(json& value, const DomainInstallState& state) {
  value = json{{"installID", state.installID},
               {"ca", itemJSON(state.ca)},
               {"resolver", itemJSON(state.resolver)}};
}

void from_json(const json& value, DomainInstallState& state) {
  state.installID = getRequired<std::string>(value, "installID");
  state.ca = itemFromJSON(getRequired<json>(value, "ca"));
  state.resolver = itemFromJSON(getRequired<json>(value, "resolver"));
}

std::optional<DomainInstallState> DomainInstallStore::read() const {
  const auto text = readRegularFile(file_, 1 << 20, SymbolicLinks::resolve);
  if (!text) {
    return std::nullopt;
  }
  try {
    return json::parse(*text).get<DomainInstallState>();
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

void DomainInstallStore::write(const DomainInstallState& state) const {
  writeAtomically(encodePrettyJSON(state), file_);
}

void DomainInstallStore::remove() const {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) {
    throw PierwickError::posix("remove " + file_.string(), error.value());
  }
}

}  // namespace pierwick
