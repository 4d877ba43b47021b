// OwnedListenerProbe: accepts another probe's pass only when the port that answered is held by
// the run's own processes. A copy of a project running in a git worktree uses the same ports as
// the main copy; without this check it would be declared healthy because the main copy's server
// answered. A port held by a container runtime's forwarder counts as the run's own: the service
// started a container that publishes it.
//
// The listeners of the machine, the processes of the run and process names come through
// functions, so that tests can hand in a machine of their own. They read /proc and netlink, so
// they run on the BlockingPool: the health monitor's strand never waits for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/blocking_pool.h"
#include "core/health/health_probe.h"
#include "core/platform/process_table.h"
#include "core/process/port_scanner.h"

namespace pierwick {

class OwnedListenerProbe final : public HealthProbe {
public:
  struct Sources {
    // Every listening TCP socket of the machine.
    std::function<std::vector<Listener>()> listeners;
    // The pids of the run: its process group and the root's descendants.
    std::function<std::set<std::int32_t>(std::int32_t pgid, const ProcessBirth& root)> owned;
    // The name of a live process, or nothing.
    std::function<std::optional<std::string>(std::int32_t pid)> processName;
  };

  // `port` is the local port `inner` talks to; `owner` names the run in the failure text
  // ("web in feature-x"). `inner` is checked with the same time allowed. The sources are read
  // on `pool`, which outlives the probe. Without `sources`, the standard ones below.
  OwnedListenerProbe(std::shared_ptr<HealthProbe> inner, int port, std::int32_t pgid,
                     ProcessBirth root, std::string owner, BlockingPool& pool);
  OwnedListenerProbe(std::shared_ptr<HealthProbe> inner, int port, std::int32_t pgid,
                     ProcessBirth root, std::string owner, BlockingPool& pool, Sources sources);

  // The inner probe's result, unchanged unless it passed while no holder of `port` belongs to
  // the run or is a forwarder: then not passed, "port 3000 answered, but not by <owner>", with
  // the inner result's latency and date.
  asio::awaitable<HealthResult> check(Duration deadline) override;

  // The names of the processes through which container runtimes publish ports: Docker's and
  // OrbStack's on the desktop, and on Linux docker-proxy, rootless Docker's rootlesskit and
  // slirp4netns, and vpnkit.
  static const std::set<std::string, std::less<>>& forwarderNames();
  // The standard sources: PortScanner's listeners of every process; the pids of the living
  // process tree of `pgid` with `root` as its one known birth; the name of a live process that
  // is no zombie (none for a pid of 0 or below).
  static std::vector<Listener> allListeners();
  static std::set<std::int32_t> ownedProcesses(std::int32_t pgid, const ProcessBirth& root);
  static std::optional<std::string> processName(std::int32_t pid);
  static Sources standardSources();

private:
  bool isHeldByTheRun() const;

  std::shared_ptr<HealthProbe> inner_;
  int port_;
  std::int32_t pgid_;
  ProcessBirth root_;
  std::string owner_;
  BlockingPool& pool_;
  Sources sources_;
};

}  // namespace pierwick
