#include "core/platform/process_table.h"

#include "core/base/json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace pierwick {
namespace {

// Reads a small /proc file whole; nothing when it cannot be opened or read.
std::optional<std::string> readProcFile(const char* path) {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::string text;
  std::array<char, 4096> buffer;
  while (true) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(descriptor);
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return text;
}

template <class Number>
bool parseNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

long ticksPerSecond() {
  static const long ticks = [] {
    const long value = ::sysconf(_SC_CLK_TCK);
    return value > 0 ? value : 100;
  }();
  return ticks;
}

// The row of /proc/<pid>/stat, without the name. The name in parentheses may hold anything,
// ")" and blanks included, so the fields are counted from the last ")".
std::optional<ProcInfo> readStat(std::int32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const std::optional<std::string> text = readProcFile(path);
  if (!text) {
    return std::nullopt;
  }
  const std::size_t close = text->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;
  std::string_view rest(*text);
  rest.remove_prefix(close + 1);
  while (!rest.empty() && fields.size() < 20) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 of the file (the state); field 22 (the start) is fields[19].
  if (fields.size() < 20) {
    return std::nullopt;
  }
  ProcInfo info;
  info.pid = pid;
  std::uint64_t startTicks = 0;
  if (!parseNumber(fields[1], info.ppid) || !parseNumber(fields[2], info.pgid) ||
      !parseNumber(fields[3], info.sid) || !parseNumber(fields[19], startTicks)) {
    return std::nullopt;
  }
  info.isZombie = fields[0] == "Z" || fields[0] == "X";
  const auto ticks = static_cast<std::uint64_t>(ticksPerSecond());
  info.birth = ProcessBirth{pid, startTicks / ticks, (startTicks % ticks) * 1'000'000 / ticks,
                            currentBootID()};
  return info;
}

template <class Visit>
void forEachProcessID(Visit visit) {
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    std::int32_t pid = 0;
    if (parseNumber(std::string_view(entry->d_name), pid) && pid > 0) {
      visit(pid);
    }
  }
  ::closedir(folder);
}

}  // namespace

const std::string& currentBootID() {
  static const std::string id = [] {
    std::string text = readProcFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    return text;
  }();
  return id;
}

std::optional<ProcessBirth> ProcessBirth::current(std::int32_t pid) {
  const std::optional<ProcInfo> info = ProcInfo::lookup(pid);
  if (!info || info->isZombie) {
    return std::nullopt;
  }
  return info->birth;
}

bool ProcessBirth::isAlive() const {
  if (pid <= 0) {
    return false;
  }
  if (!bootID.empty() && bootID != currentBootID()) {
    return false;
  }
  const std::optional<ProcInfo> info = readStat(pid);
  return info && !info->isZombie && info->birth.startSec == startSec &&
         info->birth.startUsec == startUsec;
}

void to_json(json& value, const ProcessBirth& birth) {
  value = json{{"pid", birth.pid}, {"startSec", birth.startSec}, {"startUsec", birth.startUsec}};
  if (!birth.bootID.empty()) {
    value["bootID"] = birth.bootID;
  }
}

void from_json(const json& value, ProcessBirth& birth) {
  birth.pid = getRequired<std::int32_t>(value, "pid");
  birth.startSec = getRequired<std::uint64_t>(value, "startSec");
  birth.startUsec = getRequired<std::uint64_t>(value, "startUsec");
  birth.bootID = getOptional<std::string>(value, "bootID").value_or("");
}

std::optional<ProcInfo> ProcInfo::lookup(std::int32_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  std::optional<ProcInfo> info = readStat(pid);
  if (info) {
    info->name = processName(pid).value_or("");
  }
  return info;
}

int openPidDescriptor(std::int32_t pid) {
  // Called through syscall: the declaration in Debian 12's <sys/pidfd.h> lacks C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

std::string validUTF8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const unsigned char lead = data[index];
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++index;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      minimum = 0x10000;
    }
    bool valid = length > 0 && index + length <= bytes.size();
    std::uint32_t code = valid ? lead & (0x7F >> length) : 0;
    for (std::size_t next = 1; valid && next < length; ++next) {
      const unsigned char byte = data[index + next];
      valid = (byte & 0xC0) == 0x80;
      code = (code << 6) | (byte & 0x3F);
    }
    valid = valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (valid) {
      text.append(bytes.substr(index, length));
      index += length;
    } else {
      text.append("\xEF\xBF\xBD");
      ++index;
    }
  }
  return text;
}

std::optional<std::string> processName(std::int32_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
  std::optional<std::string> comm = readProcFile(path);
  if (!comm) {
    return std::nullopt;
  }
  if (!comm->empty() && comm->back() == '\n') {
    comm->pop_back();
  }
  // The kernel keeps 15 bytes of the name; argv[0] usually holds all of it.
  constexpr std::size_t cutLength = 15;
  if (comm->size() == cutLength) {
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
    const std::string commandLine = readProcFile(path).value_or("");
    std::string_view first(commandLine.c_str());
    const std::size_t slash = first.rfind('/');
    if (slash != std::string_view::npos) {
      first.remove_prefix(slash + 1);
    }
    if (first.size() > cutLength && first.starts_with(*comm)) {
      *comm = std::string(first);
    }
  }
  return validUTF8(*comm);
}

std::optional<std::string> liveProcessName(std::int32_t pid) {
  const std::optional<ProcInfo> info = ProcInfo::lookup(pid);
  if (!info || info->isZombie) {
    return std::nullopt;
  }
  return info->name;
}

std::vector<std::int32_t> allProcessIDs() {
  std::vector<std::int32_t> pids;
  forEachProcessID([&pids](std::int32_t pid) { pids.push_back(pid); });
  return pids;
}

std::vector<std::int32_t> groupMemberPIDs(std::int32_t pgid) {
  std::vector<std::int32_t> members;
  if (pgid <= 0) {
    return members;
  }
  for (const ProcInfo& row : ProcessTableSnapshot::read().rows) {
    if (row.pgid == pgid) {
      members.push_back(row.pid);
    }
  }
  return members;
}

std::vector<std::int32_t> childPIDs(std::int32_t pid) {
  std::vector<std::int32_t> children;
  if (pid <= 0) {
    return children;
  }
  for (const ProcInfo& row : ProcessTableSnapshot::read().rows) {
    if (row.ppid == pid) {
      children.push_back(row.pid);
    }
  }
  return children;
}

ProcessTableSnapshot ProcessTableSnapshot::read() {
  ProcessTableSnapshot snapshot;
  forEachProcessID([&snapshot](std::int32_t pid) {
    if (std::optional<ProcInfo> info = readStat(pid)) {
      snapshot.rows.push_back(std::move(*info));
    }
  });
  std::ranges::sort(snapshot.rows, {}, &ProcInfo::pid);
  return snapshot;
}

const ProcInfo* ProcessTableSnapshot::find(std::int32_t pid) const {
  const auto found = std::ranges::lower_bound(rows, pid, {}, &ProcInfo::pid);
  return found != rows.end() && found->pid == pid ? &*found : nullptr;
}

}  // namespace pierwick
