// dns-responder-bench: the DNS responder on 127.0.0.1 at a given port, on one thread, knowing
// the names of a file (one a line), until SIGINT or SIGTERM. bench/run dns drives it with
// dnsperf beside nsd serving the same names.
//
//   dns-responder-bench <port> <names file>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "proxy/dns_responder.h"

namespace {

// Looks a std::string_view up without making a std::string of it.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>()(name);
  }
};

std::unordered_set<std::string, NameHash, std::equal_to<>> readNames(const char* path) {
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) {
      names.insert(line);
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dns-responder-bench <port> <names file>\n";
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto names = readNames(argv[2]);
  asio::io_context context(1);
  pierwick::DNSResponder responder(
      "test", context, [&names](std::string_view name) { return names.contains(name); });
  const std::vector<std::string> hosts = {"127.0.0.1"};
  asio::co_spawn(context, responder.start(port, hosts), [](std::exception_ptr failure, auto) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        std::cerr << "dns-responder-bench: " << error.what() << "\n";
      }
      std::exit(1);
    }
  });
  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    asio::co_spawn(context, responder.stop(), asio::detached);
  });
  context.run();
  return 0;
}
