#include "core/base/logger.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <systemd/sd-journal.h>

namespace pierwick {
namespace {

constexpr std::string_view subsystem = "com.brindleworks.Pierwick";

// systemd names the journal stream it connected to standard error in $JOURNAL_STREAM as
// "<device>:<inode>"; when standard error is that stream, structured journal entries replace it.
bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat status {};
  if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0) {
    return false;
  }
  unsigned long device = 0;
  unsigned long inode = 0;
  if (std::sscanf(stream, "%lu:%lu", &device, &inode) != 2) {
    return false;
  }
  return status.st_dev == device && status.st_ino == inode;
}

int syslogPriority(Logger::Level level) {
  switch (level) {
    case Logger::Level::debug:
      return LOG_DEBUG;
    case Logger::Level::info:
      return LOG_INFO;
    case Logger::Level::error:
      return LOG_ERR;
    case Logger::Level::fault:
      return LOG_CRIT;
  }
  return LOG_INFO;
}

std::string_view levelName(Logger::Level level) {
  switch (level) {
    case Logger::Level::debug:
      return "debug";
    case Logger::Level::info:
      return "info";
    case Logger::Level::error:
      return "error";
    case Logger::Level::fault:
      return "fault";
  }
  return "info";
}

}  // namespace

Logger::Logger(std::string category) : category_(std::move(category)) {}

void Logger::write(Level level, std::string_view message) const {
  static const bool toJournal = standardErrorIsJournal();
  if (toJournal) {
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%i",
                    syslogPriority(level), "PIERWICK_SUBSYSTEM=%.*s",
                    static_cast<int>(subsystem.size()), subsystem.data(), "PIERWICK_CATEGORY=%s",
                    category_.c_str(), nullptr);
    return;
  }
  // One fprintf per line, so lines of several threads never interleave.
  std::fprintf(stderr, "%.*s [%s] %.*s: %.*s\n", static_cast<int>(subsystem.size()),
               subsystem.data(), category_.c_str(), static_cast<int>(levelName(level).size()),
               levelName(level).data(), static_cast<int>(message.size()), message.data());
}

}  // namespace pierwick
