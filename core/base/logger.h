// Logger: the engine's log, one category per component ("state", "activity", "lifecycle", ...)
// under the subsystem "com.brindleworks.Pierwick". Under systemd the lines go to the journal with
// the subsystem and category as fields; otherwise they go to standard error. Log names, paths
// and counts, never a secret's value.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace pierwick {

class Logger {
public:
  enum class Level { debug, info, error, fault };

  explicit Logger(std::string category);

  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::debug, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::error, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void fault(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::fault, fmt::format(format, std::forward<Args>(args)...));
  }

  void write(Level level, std::string_view message) const;

private:
  std::string category_;
};

}  // namespace pierwick
