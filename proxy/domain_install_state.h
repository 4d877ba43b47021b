// DomainInstallState: what Pierwick did to this computer for local domains (its CA trusted, the
// resolver drop-in written), kept in "domains-install.json" in the state folder so that a later
// run can finish, undo or check it. DomainInstallStore reads and writes that file; only the
// domain installer does, so it needs no lock file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace pierwick {

struct DomainInstallState {
  enum class StepState { absent, installing, installed, removing };

  struct Item {
    StepState state = StepState::absent;
    // The CA's fingerprint, or the SHA-256 of the resolver text Pierwick wrote.
    std::optional<std::string> sha256;
    bool operator==(const Item&) const = default;
  };

  std::string installID;  // a lower-case UUID: the CA key's account, the drop-in's first line
  Item ca;
  Item resolver;

  // A new state with a fresh install id and both steps absent.
  static DomainInstallState fresh();

  bool isInstalled() const;
  // A step left halfway (installing, removing) or the two steps apart.
  bool isInterrupted() const;
  bool operator==(const DomainInstallState&) const = default;
};

// {"ca":{"sha256":…,"state":"installed"},"installID":…,"resolver":{…}}; "sha256" only when
// there is one. Decoding throws on a missing key, a wrong type or an unknown state word.
void to_json(json& value, const DomainInstallState& state);
void from_json(const json& value, DomainInstallState& state);

class DomainInstallStore {
public:
  explicit DomainInstallStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The saved state, or nothing when the file is missing, unreadable or undecodable; such a
  // file is left as it is, and the next write replaces it. Blocking.
  std::optional<DomainInstallState> read() const;
  // Writes the whole state atomically, pretty and sorted, 0600. Throws PierwickError. Blocking.
  void write(const DomainInstallState& state) const;
  // Removes the file if it is there. Throws PierwickError. Blocking.
  void remove() const;

private:
  std::filesystem::path file_;
};

}  // namespace pierwick
