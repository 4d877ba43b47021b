// Sandbox specs and profile files.
#include "core/sandbox/sandbox_spec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/pierwick_error.h"
#include "core/base/sha256.h"

namespace pierwick {

std::string SandboxSpec::fingerprintOf(std::string_view text) { return sha256Hex(text); }

void replaceFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    throw std::system_error(errno, std::generic_category());
  }
  const auto fail = [&](int error) {
    close(descriptor);
    unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category());
  };
  // mkstemp makes the file 0600; a profile gets the process's usual file mode.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(descriptor, 0666 & ~mask) != 0) {
    fail(errno);
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (fsync(descriptor) != 0) {
    fail(errno);
  }
  if (close(descriptor) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category());
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category());
  }
}

SandboxSpec SandboxSpec::write(std::string_view text, const std::string& location,
                               const AppID& app) {
  try {
    const std::filesystem::path parent = std::filesystem::path(location).parent_path();
    if (!parent.empty()) {
      std::filesystem::create_directories(parent);
    }
    replaceFileAtomically(location, text);
  } catch (const std::system_error& error) {
    throw PierwickError(PierwickError::Code::ioError,
                        "could not write the sandbox profile: " + error.code().message(),
                        {{std::string(detailKey::path), location}});
  }
  return SandboxSpec{app, location, fingerprintOf(text)};
}

void to_json(json& value, const SandboxSpec& spec) {
  value = json{{"app", spec.app}, {"profilePath", spec.profilePath},
               {"fingerprint", spec.fingerprint}};
}

void from_json(const json& value, SandboxSpec& spec) {
  spec.app = getRequired<AppID>(value, "app");
  spec.profilePath = getRequired<std::string>(value, "profilePath");
  spec.fingerprint = getRequired<std::string>(value, "fingerprint");
}

}  // namespace pierwick
