#include "proxy/nss_database.h"

#include <unistd.h>

#include <vector>

#include "core/base/pierwick_error.h"
#include "core/base/text_trim.h"
#include "proxy/certificate_facts.h"
#include "proxy/program_outcome.h"

namespace pierwick {
namespace {

const Environment certutilEnvironment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};

PierwickError certutilFailed(const ProgramOutcome& outcome) {
  return PierwickError(PierwickError::Code::ioError,
                       "certutil " + outcome.exit.description() + ": " + outcome.trimmedOutput());
}

// "08:1A:..." → "081a...".
std::string fingerprintText(std::string_view line) {
  std::string hex;
  for (const char character : trimSpaces(line)) {
    if (character != ':') {
      hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(character))));
    }
  }
  return hex;
}

// Reads certutil's listing of one nickname: each certificate's SHA-256 fingerprint and, in its
// "SSL Flags:" section, "Valid CA" and "Trusted CA".
std::map<std::string, std::string> parseTrust(std::string_view listing) {
  std::map<std::string, std::string> trust;
  std::string current;
  bool inTLSFlags = false;
  bool fingerprintNext = false;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    end = end == std::string_view::npos ? listing.size() : end;
    const std::string_view line = trimSpaces(listing.substr(start, end - start));
    start = end + 1;
    if (fingerprintNext) {
      current = fingerprintText(line);
      trust[current] = "";
      fingerprintNext = false;
    } else if (line == "Fingerprint (SHA-256):") {
      fingerprintNext = true;
    } else if (line == "SSL Flags:") {
      inTLSFlags = true;
    } else if (line.ends_with("Flags:")) {
      inTLSFlags = false;
    } else if (inTLSFlags && !current.empty() && line == "Trusted CA") {
      trust[current] = "C";
    } else if (inTLSFlags && !current.empty() && line == "Valid CA" && trust[current].empty()) {
      trust[current] = "c";
    }
  }
  return trust;
}

// The PEM blocks of certutil's ASCII listing, by the SHA-256 of their DER.
std::map<std::string, std::string> pemByFingerprint(const std::string& listing) {
  std::map<std::string, std::string> blocks;
  constexpr std::string_view endLine = "-----END CERTIFICATE-----";
  std::size_t start = listing.find("-----BEGIN CERTIFICATE-----");
  while (start != std::string::npos) {
    const std::size_t end = listing.find(endLine, start);
    if (end == std::string::npos) {
      break;
    }
    std::string block = listing.substr(start, end + endLine.size() - start);
    if (const auto facts = readCertificateFacts(block)) {
      blocks.emplace(facts->sha256, std::move(block));
    }
    start = listing.find("-----BEGIN CERTIFICATE-----", end);
  }
  return blocks;
}

}  // namespace

NSSDatabase::NSSDatabase(std::filesystem::path folder, std::string certutil)
    : folder_(std::move(folder)), certutil_(std::move(certutil)) {}

bool NSSDatabase::isUsable() const { return ::access(certutil_.c_str(), X_OK) == 0; }

asio::awaitable<void> NSSDatabase::create() {
  if (std::filesystem::exists(folder_ / "cert9.db")) {
    co_return;
  }
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, error);
  std::vector<std::string> argv = {certutil_, "-N", "-d", databaseArgument(), "--empty-password"};
  const ProgramOutcome outcome = co_await runToEnd(std::move(argv), certutilEnvironment);
  if (!outcome.succeeded()) {
    throw certutilFailed(outcome);
  }
}

asio::awaitable<void> NSSDatabase::addTrusted(std::string pem, std::string nickname) {
  std::vector<std::string> argv = {certutil_, "-A",     "-d", databaseArgument(), "-t", "C,,",
                                   "-n",      nickname, "-a"};
  std::optional<std::string> input = std::move(pem);
  const ProgramOutcome outcome =
      co_await runToEnd(std::move(argv), certutilEnvironment, std::move(input));
  if (!outcome.succeeded()) {
    throw certutilFailed(outcome);
  }
}

asio::awaitable<std::map<std::string, std::string>> NSSDatabase::tlsTrustByFingerprint(
    std::string nickname) {
  std::vector<std::string> argv = {certutil_, "-L", "-d", databaseArgument(), "-n", nickname};
  const ProgramOutcome outcome = co_await runToEnd(std::move(argv), certutilEnvironment);
  if (!outcome.succeeded()) {
    co_return std::map<std::string, std::string>{};
  }
  co_return parseTrust(outcome.output);
}

asio::awaitable<void> NSSDatabase::remove(std::string fingerprint, std::string nickname) {
  const std::map<std::string, std::string> before = co_await tlsTrustByFingerprint(nickname);
  if (!before.contains(fingerprint)) {
    co_return;
  }
  std::vector<std::string> exportArgv = {certutil_, "-L",     "-d", databaseArgument(),
                                         "-n",      nickname, "-a"};
  const ProgramOutcome exported = co_await runToEnd(std::move(exportArgv), certutilEnvironment);
  const std::map<std::string, std::string> pems = pemByFingerprint(exported.output);

  std::map<std::string, std::string> remaining = before;
  for (std::size_t round = 0; round < before.size() && remaining.contains(fingerprint); ++round) {
    std::vector<std::string> deleteArgv = {certutil_,          "-D", "-d",
                                           databaseArgument(), "-n", nickname};
    const ProgramOutcome deleted = co_await runToEnd(std::move(deleteArgv), certutilEnvironment);
    if (!deleted.succeeded()) {
      throw certutilFailed(deleted);
    }
    remaining = co_await tlsTrustByFingerprint(nickname);
  }
  for (const auto& [other, trust] : before) {
    const auto pem = pems.find(other);
    if (other == fingerprint || remaining.contains(other) || pem == pems.end()) {
      continue;
    }
    std::vector<std::string> addArgv = {
        certutil_, "-A", "-d", databaseArgument(), "-t", trust + ",,", "-n", nickname, "-a"};
    std::optional<std::string> input = pem->second;
    const ProgramOutcome added =
        co_await runToEnd(std::move(addArgv), certutilEnvironment, std::move(input));
    if (!added.succeeded()) {
      throw certutilFailed(added);
    }
  }
}

}  // namespace pierwick
