#include "core/state/read_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pierwick {

int openBeneath(const std::filesystem::path& folder, const std::string& relative, int flags) {
  const int base = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) {
    return -1;
  }
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int descriptor =
      static_cast<int>(::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof(how)));
  ::close(base);
  return descriptor;
}

std::expected<std::string, RegularFileReadError> readBeneath(const std::filesystem::path& folder,
                                                             const std::string& relative,
                                                             std::uint64_t limit) {
  const int descriptor = openBeneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    return std::unexpected(RegularFileReadError::unavailable);
  }
  std::expected<std::string, RegularFileReadError> text = readOpenedRegularFile(descriptor, limit);
  ::close(descriptor);
  return text;
}

}  // namespace pierwick
