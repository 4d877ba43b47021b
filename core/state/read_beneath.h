#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/state/atomic_write.h"

namespace pierwick {

// Opens `relative` strictly beneath `folder` with `flags` (O_CLOEXEC is added): the kernel refuses
// every step out of the folder. A descriptor the caller closes, or -1.
int openBeneath(const std::filesystem::path& folder, const std::string& relative, int flags);

// Reads the regular file `relative` strictly beneath `folder` when it is at most `limit` bytes.
// The kernel refuses every step out of the folder (a "..", an absolute link, a link swapped in
// after a containment check), so files of downloaded projects cannot lead a read elsewhere. A pipe
// or a device in the file's place never blocks the read. Never throws for a file system failure.
std::expected<std::string, RegularFileReadError> readBeneath(const std::filesystem::path& folder,
                                                             const std::string& relative,
                                                             std::uint64_t limit);

}  // namespace pierwick
