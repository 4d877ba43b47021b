// WorktreePorts: a git worktree registered as an app of its own runs next to its parent with
// every local port moved up by its offset (its slot times the port step). These are the rules for
// that: steps, the ports a configuration uses, moving a configuration by an offset, and finding
// a slot whose ports clash with nothing. All pure; sums are checked, so a port never wraps or
// turns negative: one that would leave 1-65535 is reported as an overflow.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config/app_config.h"
#include "core/config/config_loader.h"

namespace pierwick::WorktreePorts {

inline constexpr int defaultStep = 100;
inline constexpr int minStep = 1;
inline constexpr int maxStep = 10000;
inline constexpr int maxSlot = 64;
inline constexpr std::int64_t maxPort = 65535;

using Ports = std::set<std::int64_t>;

// Another worktree of the same parent, with the ports it uses (already shifted).
struct Sibling {
  int slot = 0;
  Ports ports;
  bool operator==(const Sibling&) const = default;
};

// A port of the app would leave 1-65535 at this offset.
struct Overflow {
  std::int64_t port = 0;
  std::int64_t offset = 0;
  bool operator==(const Overflow&) const = default;
};
// A shifted port is one the parent uses.
struct ParentPort {
  std::int64_t port = 0;
  bool operator==(const ParentPort&) const = default;
};
// A shifted port is one the sibling in `slot` uses.
struct SiblingPort {
  std::int64_t port = 0;
  int slot = 0;
  bool operator==(const SiblingPort&) const = default;
};
using SlotProblem = std::variant<Overflow, ParentPort, SiblingPort>;

// The stored step when it lies in 1-10000, else 100.
int normalizedStep(std::optional<int> stored);
// Every known port (health check and declared) of every service.
Ports declaredPorts(const AppConfig& config);
Ports shiftedPorts(const Ports& ports, std::int64_t offset);

// A health URL on this machine with its port (or the scheme's default) moved by `offset`;
// userinfo, brackets, path, query and fragment keep their bytes. Any other URL, or one whose port
// would leave 1-65535, comes back unchanged.
std::string shiftURL(std::string_view url, std::int64_t offset);
// Every local port of the configuration moved by `offset` (negative moves a worktree's back to
// its parent's); commands and other texts are not touched. Offset 0 gives it back unchanged.
std::expected<AppConfig, Overflow> shiftConfig(const AppConfig& config, std::int64_t offset);
// Always from `loaded.sourceConfig`, so shifting twice never adds up; the revision hash follows
// the shifted configuration while the trust fingerprint, taken from the source, stays.
std::expected<LoadedConfig, Overflow> shiftLoadedConfig(const LoadedConfig& loaded,
                                                        std::int64_t offset);

// Why `slot` does not fit: an overflow first, then a clash with the parent, then with the
// sibling of the lowest slot. `ports` are the app's own unshifted ports.
std::optional<SlotProblem> slotProblem(int slot, int step, const Ports& ports,
                                       const Ports& parentPorts,
                                       const std::vector<Sibling>& siblings);
// The lowest slot of 1-64 that no sibling has and that fits; none when there is none.
std::optional<int> freeSlot(int step, const Ports& ports, const Ports& parentPorts,
                            const std::vector<Sibling>& siblings);

}  // namespace pierwick::WorktreePorts
