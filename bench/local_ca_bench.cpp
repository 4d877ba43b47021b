// Timed by hand: LocalCA::issueLeaf, the whole cost of a new host's certificate (a new P-256 key,
// one ECDSA signature, a TLS server context), set against `openssl speed -seconds 3 ecdsap256`
// signing on the same machine in the same run. The goal is at most 3 signatures' time per leaf:
// beyond the signature, a leaf costs one key generation and the context.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <openssl/ssl.h>

#include "proxy/local_ca.h"
#include "proxy/program_outcome.h"

namespace {

using namespace pierwick;
using Clock = std::chrono::steady_clock;

double secondsPerLeaf(const LocalCA& ca, std::chrono::seconds duration) {
  const std::vector<std::string> names = {"shop.test", "*.shop.test"};
  const auto start = Clock::now();
  long leaves = 0;
  while (Clock::now() - start < duration) {
    const auto context = ca.issueLeaf(names, LocalCA::Clock::now());
    ++leaves;
  }
  const std::chrono::duration<double> spent = Clock::now() - start;
  return spent.count() / static_cast<double>(leaves);
}

// An empty TLS server context made and dropped: the share of a leaf that is OpenSSL's own set-up
// of a context (its cipher, group and signature tables), whatever the certificate.
double secondsPerEmptyContext(std::chrono::seconds duration) {
  const auto start = Clock::now();
  long contexts = 0;
  while (Clock::now() - start < duration) {
    SSL_CTX_free(SSL_CTX_new(TLS_server_method()));
    ++contexts;
  }
  const std::chrono::duration<double> spent = Clock::now() - start;
  return spent.count() / static_cast<double>(contexts);
}

// The "sign/s" column of openssl's nistp256 line, or 0 when it can't be read.
double opensslSignaturesPerSecond() {
  asio::io_context context;
  std::string output;
  auto speed = [&output]() -> asio::awaitable<void> {
    std::vector<std::string> argv = {"/usr/bin/openssl", "speed", "-seconds", "3", "ecdsap256"};
    Environment environment = {{"PATH", "/usr/bin:/bin"}};
    const ProgramOutcome outcome = co_await runToEnd(std::move(argv), std::move(environment));
    output = outcome.output;
  };
  asio::co_spawn(context, speed(), asio::detached);
  context.run();
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ecdsa (nistp256)") == std::string::npos) {
      continue;
    }
    // " 256 bits ecdsa (nistp256)   0.0000s   0.0001s  42000.0  14000.0"
    std::istringstream fields(line.substr(line.find(')') + 1));
    std::string signTime;
    std::string verifyTime;
    double signsPerSecond = 0;
    if (fields >> signTime >> verifyTime >> signsPerSecond) {
      return signsPerSecond;
    }
  }
  return 0;
}

}  // namespace

int main() {
  const LocalCA ca = LocalCA::create("bench@computer, 00000000", "test", LocalCA::Clock::now());
  const double leaf = secondsPerLeaf(ca, std::chrono::seconds(3));
  const double emptyContext = secondsPerEmptyContext(std::chrono::seconds(1));
  const double signsPerSecond = opensslSignaturesPerSecond();
  std::printf("issueLeaf                        %10.1f us per leaf\n", leaf * 1e6);
  std::printf("  of which SSL_CTX_new alone     %10.1f us\n", emptyContext * 1e6);
  if (signsPerSecond <= 0) {
    std::printf("openssl speed ecdsap256          unreadable output\n");
    return 1;
  }
  const double signature = 1.0 / signsPerSecond;
  std::printf("openssl speed ecdsap256 signing  %10.1f us per signature\n", signature * 1e6);
  std::printf("ratio                            %10.2f (goal: at most 3)\n", leaf / signature);
  // OpenSSL 3.0 fetches its cipher, group and signature tables from the provider for every new
  // context; what is left is the leaf's own work: the key, the certificate and its signature.
  std::printf("ratio without SSL_CTX_new         %10.2f\n", (leaf - emptyContext) / signature);
  return 0;
}
