#include "core/health/owned_listener_probe.h"

#include <fmt/format.h>

#include "core/process/process_terminator.h"

namespace pierwick {

OwnedListenerProbe::OwnedListenerProbe(std::shared_ptr<HealthProbe> inner, int port,
                                       std::int32_t pgid, ProcessBirth root, std::string owner,
                                       BlockingPool& pool)
    : OwnedListenerProbe(std::move(inner), port, pgid, std::move(root), std::move(owner), pool,
                         standardSources()) {}

OwnedListenerProbe::OwnedListenerProbe(std::shared_ptr<HealthProbe> inner, int port,
                                       std::int32_t pgid, ProcessBirth root, std::string owner,
                                       BlockingPool& pool, Sources sources)
    : inner_(std::move(inner)),
      port_(port),
      pgid_(pgid),
      root_(std::move(root)),
      owner_(std::move(owner)),
      pool_(pool),
      sources_(std::move(sources)) {}

asio::awaitable<HealthResult> OwnedListenerProbe::check(Duration deadline) {
  HealthResult result = co_await inner_->check(deadline);
  if (!result.passed) {
    co_return result;
  }
  // A plain pointer: under g++ 12, BlockingPool::run destroys its work object twice, which only
  // a work object without a destructor survives.
  const OwnedListenerProbe* const probe = this;
  auto scan = [probe] { return probe->isHeldByTheRun(); };
  if (co_await pool_.run(scan)) {
    co_return result;
  }
  result.passed = false;
  result.detail = fmt::format("port {} answered, but not by {}", port_, owner_);
  co_return result;
}

bool OwnedListenerProbe::isHeldByTheRun() const {
  const std::vector<Listener> listeners = sources_.listeners();
  const std::set<std::int32_t> owned = sources_.owned(pgid_, root_);
  for (const Listener& holder : listeners) {
    if (holder.port != port_) {
      continue;
    }
    if (owned.contains(holder.pid)) {
      return true;
    }
    const std::optional<std::string> name = sources_.processName(holder.pid);
    if (name && forwarderNames().contains(*name)) {
      return true;
    }
  }
  return false;
}

const std::set<std::string, std::less<>>& OwnedListenerProbe::forwarderNames() {
  static const std::set<std::string, std::less<>> names{
      "com.docker.backend", "com.docker.vpnkit", "vpnkit-bridge", "OrbStack", "OrbStack Helper",
      "docker-proxy",       "rootlesskit",       "slirp4netns",   "vpnkit"};
  return names;
}

OwnedListenerProbe::Sources OwnedListenerProbe::standardSources() {
  Sources sources;
  sources.listeners = &OwnedListenerProbe::allListeners;
  sources.owned = &OwnedListenerProbe::ownedProcesses;
  sources.processName = &OwnedListenerProbe::processName;
  return sources;
}

std::vector<Listener> OwnedListenerProbe::allListeners() {
  return PortScanner::listeners(PortScanner::allProcessIDs());
}

std::set<std::int32_t> OwnedListenerProbe::ownedProcesses(std::int32_t pgid,
                                                          const ProcessBirth& root) {
  const std::vector<ProcessBirth> known{root};
  std::set<std::int32_t> pids;
  for (const ProcessBirth& birth : livingProcessTree(pgid, known)) {
    pids.insert(birth.pid);
  }
  return pids;
}

std::optional<std::string> OwnedListenerProbe::processName(std::int32_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  return liveProcessName(pid);
}

}  // namespace pierwick
