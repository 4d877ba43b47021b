// PortScanner: which processes listen on which TCP ports, whether a local port answers, and the
// conflicts between an app's declared ports and other processes' listeners. PortConflict
// carries such a conflict to the app inside a PierwickError of code portConflict.
//
// Nothing here fails towards its caller: unreadable processes and sockets drop out of the
// result, a failed connection is a no.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/pierwick_error.h"
#include "core/platform/listening_sockets.h"
#include "core/process/process_ref.h"

namespace pierwick {

struct Listener {
  using Family = ListeningSocket::Family;

  std::int32_t pid = 0;
  int port = 0;
  std::string address;  // numeric, "*" for the wildcard address, "?" when unreadable
  Family family = Family::ipv4;
  bool operator==(const Listener&) const = default;
};

void to_json(json& value, const Listener& listener);  // family as "ipv4", "ipv6" or "dual"
void from_json(const json& value, Listener& listener);

struct PortConflict {
  std::string service;
  int port = 0;
  std::optional<ProcessRef> holder;  // absent when the port answers but no listener is seen
  std::string message;
  bool operator==(const PortConflict&) const = default;

  // Names of the processes through which container runtimes publish containers' ports.
  static const std::set<std::string, std::less<>>& containerProcessNames();
  // A portConflict error whose "conflict" detail carries `conflicts` as JSON text.
  static PierwickError toError(const std::vector<PortConflict>& conflicts);
  // The conflicts that such an error carries; none for any other error.
  static std::vector<PortConflict> fromError(const PierwickError& error);
};

void to_json(json& value, const PortConflict& conflict);
void from_json(const json& value, PortConflict& conflict);

// A service and one of its declared ports.
using DeclaredPort = std::pair<std::string, int>;

namespace PortScanner {

std::vector<std::int32_t> allProcessIDs();
// The listeners of `pids` by ascending pid, each process's in descriptor order, keeping only the
// first listener of each port and address.
std::vector<Listener> listeners(const std::vector<std::int32_t>& pids);
// Whether a TCP connection to `port` on 127.0.0.1 or ::1 succeeds within `limit`.
bool acceptsConnections(int port, std::chrono::milliseconds limit);
// One conflict at most per declared port, in declared order.
std::vector<PortConflict> conflicts(const std::vector<DeclaredPort>& declared,
                                    const std::set<std::int32_t>& ownPIDs,
                                    const std::vector<Listener>& listeners);

}  // namespace PortScanner
}  // namespace pierwick
