// pierwick-domains-helper: the one program Pierwick runs as root, through pkexec, to change how
// this computer resolves and trusts ".test" names. It trusts nothing of its caller: each verb
// checks its arguments again and writes only its own fixed files.
//
//   write-resolver <install id> <port>   the systemd-resolved drop-in sending .test to 127.0.0.1
//   remove-resolver                      removes that drop-in
//   install-ca                           a CA limited to .test (PEM on standard input) joins the
//                                        system's trusted certificates
//   remove-ca                            that certificate (PEM on standard input) leaves them
//
// `--root <folder>` (first) works on a copy of the system under that folder, for tests; it is
// refused when pkexec started the helper, and the system services are then not told.
// Exit status: 0 done, 1 failed (the reason on standard error), 2 refused arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains-helper/constrained_ca.h"
#include "domains-helper/resolver_text.h"
#include "domains-helper/system_files.h"

namespace {

using namespace pierwick;
using namespace pierwick::DomainsHelper;
namespace fs = std::filesystem;

constexpr std::string_view localCertificates = "/usr/local/share/ca-certificates";
constexpr std::size_t pemLimit = 64 * 1024;

struct Refusal {
  std::string reason;
};

bool isLowerCaseUUID(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char character = text[index];
    const bool hyphenPlace = index == 8 || index == 13 || index == 18 || index == 23;
    const bool valid = hyphenPlace ? character == '-'
                                   : (character >= '0' && character <= '9') ||
                                         (character >= 'a' && character <= 'f');
    if (!valid) {
      return false;
    }
  }
  return true;
}

std::optional<int> unprivilegedPort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const int port = std::stoi(std::string(text));
  if (port < 1024 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

fs::path under(const fs::path& root, std::string_view absolute) {
  return root / fs::path(absolute).relative_path();
}

std::string standardInput() {
  std::string text;
  char buffer[4096];
  while (text.size() <= pemLimit) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
    if (count == 0) {
      break;
    }
    text.append(buffer, count);
  }
  if (text.size() > pemLimit) {
    throw Refusal{"the certificate is too large"};
  }
  return text;
}

fs::path anchorPath(const fs::path& root, const ConstrainedCA& certificate) {
  return under(root, localCertificates) /
         ("pierwick-" + certificate.fingerprint.substr(0, 16) + ".crt");
}

void reloadResolver(const fs::path& root) {
  if (root == "/") {
    runSystemProgram({"/usr/bin/systemctl", "try-reload-or-restart", "systemd-resolved"});
  }
}

// `fresh` after a removal: only a fresh run takes the link of a removed certificate away.
void updateTrustStore(const fs::path& root, bool fresh) {
  std::vector<std::string> argv = {"/usr/sbin/update-ca-certificates"};
  if (fresh) {
    argv.emplace_back("--fresh");
  }
  if (root != "/") {
    const std::vector<std::string> folders = {
        "--certsconf",     under(root, "/etc/ca-certificates.conf"),
        "--certsdir",      under(root, "/usr/share/ca-certificates"),
        "--localcertsdir", under(root, localCertificates),
        "--etccertsdir",   under(root, "/etc/ssl/certs"),
        "--hooksdir",      under(root, "/etc/ca-certificates/update.d")};
    argv.insert(argv.end(), folders.begin(), folders.end());
  }
  runSystemProgram(argv);
}

void run(const fs::path& root, const std::vector<std::string_view>& verb) {
  if (verb.size() == 3 && verb[0] == "write-resolver") {
    if (!isLowerCaseUUID(verb[1])) {
      throw Refusal{"the install id isn't a lower-case UUID"};
    }
    const std::optional<int> port = unprivilegedPort(verb[2]);
    if (!port) {
      throw Refusal{"the DNS port isn't a number from 1024 to 65535"};
    }
    replaceFile(under(root, resolverDropInPath), resolverText(verb[1], *port));
    reloadResolver(root);
  } else if (verb.size() == 1 && verb[0] == "remove-resolver") {
    std::error_code error;
    fs::remove(under(root, resolverDropInPath), error);
    if (error) {
      throw std::runtime_error("couldn't remove the resolver settings: " + error.message());
    }
    reloadResolver(root);
  } else if (verb.size() == 1 && verb[0] == "install-ca") {
    const auto certificate = readConstrainedCA(standardInput());
    if (!certificate) {
      throw Refusal{certificate.error()};
    }
    replaceFile(anchorPath(root, *certificate), certificate->pem);
    updateTrustStore(root, false);
  } else if (verb.size() == 1 && verb[0] == "remove-ca") {
    const auto certificate = readCertificate(standardInput());
    if (!certificate) {
      throw Refusal{certificate.error()};
    }
    const fs::path anchor = anchorPath(root, *certificate);
    const auto installed = readCertificate(readSmallFile(anchor));
    // Only the same certificate goes: a name shared by chance leaves another one in place.
    if (installed && installed->der == certificate->der) {
      fs::remove(anchor);
      updateTrustStore(root, true);
    }
  } else {
    throw Refusal{"unknown command"};
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  fs::path root = "/";
  try {
    if (arguments.size() >= 2 && arguments[0] == "--root") {
      if (std::getenv("PKEXEC_UID") != nullptr) {
        throw Refusal{"--root is for tests and can't be used through pkexec"};
      }
      root = fs::absolute(arguments[1]);
      arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    run(root, arguments);
    return 0;
  } catch (const Refusal& refusal) {
    std::cerr << "pierwick-domains-helper: " << refusal.reason << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "pierwick-domains-helper: " << error.what() << "\n";
    return 1;
  }
}
