#include "core/git/fetch_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/base/text_trim.h"
#include "core/logs/styled_line.h"

namespace pierwick {
namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string standardised(std::string_view path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.ends_with('/')) {
    normal.pop_back();
  }
  return normal;
}

struct ConfigFacts {
  std::optional<std::string> sshCommand;
  std::optional<std::string> configuredRemote;
  std::vector<std::string> remoteNames;  // first-seen order
};

ConfigFacts readConfig(std::string_view config, const std::optional<std::string>& branch) {
  ConfigFacts facts;
  for (const std::string_view raw : splitKeepingEmpty(config, '\0')) {
    if (raw.empty()) {
      continue;
    }
    const std::string entry = decodeUTF8Lossy(raw);
    const std::size_t newline = entry.find('\n');
    const std::string key = entry.substr(0, newline);
    const std::optional<std::string> value =
        newline == std::string::npos ? std::nullopt
                                     : std::optional<std::string>(entry.substr(newline + 1));
    if (key == "core.sshcommand") {
      facts.sshCommand = value;
    } else if (branch && key == "branch." + *branch + ".remote") {
      facts.configuredRemote = value;
    } else if (key.starts_with("remote.")) {
      const std::size_t lastDot = key.rfind('.');
      if (lastDot > 6) {
        std::string name = key.substr(7, lastDot - 7);
        if (std::find(facts.remoteNames.begin(), facts.remoteNames.end(), name) ==
            facts.remoteNames.end()) {
          facts.remoteNames.push_back(std::move(name));
        }
      }
    }
  }
  return facts;
}

}  // namespace

std::optional<FetchSetup> FetchSetup::read(std::string_view revParse, std::string_view config,
                                           const ModificationDate& modificationDate) {
  const std::vector<std::string_view> pieces = splitKeepingEmpty(revParse, '\n');
  if (pieces.size() < 3 || !pieces[0].starts_with('/') || !pieces[1].starts_with('/')) {
    return std::nullopt;
  }
  FetchSetup setup;
  setup.commonDir = standardised(pieces[0]);
  constexpr std::string_view heads = "refs/heads/";
  if (pieces[2].starts_with(heads)) {
    setup.branch = std::string(pieces[2].substr(heads.size()));
  }
  const ConfigFacts facts = readConfig(config, setup.branch);
  std::string names;
  for (const std::string& name : facts.remoteNames) {
    names += name + "\n";
  }
  setup.remote = chooseRemote(names, facts.configuredRemote);
  if (facts.sshCommand && !facts.sshCommand->empty()) {
    setup.sshCommand = facts.sshCommand;
  }
  std::vector<std::string> candidates = {standardised(pieces[1])};
  const std::string common = standardised(setup.commonDir + "/FETCH_HEAD");
  if (common != candidates.front()) {
    candidates.push_back(common);
  }
  for (const std::string& candidate : candidates) {
    if (const std::optional<Date> date = modificationDate(candidate)) {
      setup.fetchHeadDates.push_back(*date);
    }
  }
  return setup;
}

std::optional<std::string> FetchSetup::chooseRemote(std::string_view remoteNames,
                                                    const std::optional<std::string>& configured) {
  std::vector<std::string_view> known;
  std::size_t position = 0;
  while (position < remoteNames.size()) {
    std::size_t length = 0;
    while (position + length < remoteNames.size() &&
           leadingLineBreakLength(remoteNames.substr(position + length)) == 0) {
      ++length;
    }
    const std::string_view name = trimSpaces(remoteNames.substr(position, length));
    if (!name.empty()) {
      known.push_back(name);
    }
    position += length;
    position += leadingLineBreakLength(remoteNames.substr(position));
  }
  const auto isKnown = [&known](std::string_view name) {
    return std::find(known.begin(), known.end(), name) != known.end();
  };
  if (configured && !configured->empty() && *configured != ".") {
    // A name git would read as an option is never put on its command line.
    if (configured->starts_with('-') || !isKnown(*configured)) {
      return std::nullopt;
    }
    return configured;
  }
  if (isKnown("origin")) {
    return "origin";
  }
  return std::nullopt;
}

std::optional<Date> FetchSetup::modificationDate(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  const auto sinceEpoch = std::chrono::seconds(status.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

}  // namespace pierwick
