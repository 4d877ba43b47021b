// DockerPart: a recorded Docker Compose service, and the test that its command is nothing more.
#include "core/sandbox/docker_part.h"

#include <algorithm>
#include <filesystem>

namespace pierwick {
namespace {

// What a word may hold outside quotes: nothing a shell treats as syntax or expands.
bool isPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::string>> DockerPart::words(std::string_view line) {
  std::vector<std::string> words;
  std::optional<std::string> current;
  bool quoted = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else if (c == '\n' && line[at - 1] != '\r') {
        return std::nullopt;
      } else {
        current->push_back(c);
      }
    } else if (c == ' ' || c == '\t') {
      if (current) {
        words.push_back(std::move(*current));
        current.reset();
      }
    } else if (c == '\'' || isPlainCharacter(c)) {
      // A quote makes a word even when nothing is between it and its end: '' is an empty word.
      std::string& word = current ? *current : current.emplace();
      if (c == '\'') {
        quoted = true;
      } else {
        word.push_back(c);
      }
    } else {
      return std::nullopt;
    }
  }
  if (quoted) {
    return std::nullopt;
  }
  if (current) {
    words.push_back(std::move(*current));
  }
  if (words.empty()) {
    return std::nullopt;
  }
  return words;
}

bool DockerPart::isComposeCommand(std::string_view line, const std::vector<std::string>& candidates,
                                  std::span<const std::string_view> installFolders) {
  const std::optional<std::vector<std::string>> split = words(line);
  if (!split || split->size() < 2 || (*split)[1] != "compose") {
    return false;
  }
  const std::string& program = split->front();
  if (std::ranges::find(candidates, program) == candidates.end()) {
    return false;
  }
  // A candidate place may hold a link planted elsewhere: only a program that really is one of
  // the candidates, or Docker's own installation, counts.
  std::error_code error;
  const std::string real = std::filesystem::canonical(program, error).string();
  if (error) {
    return false;
  }
  return std::ranges::find(candidates, real) != candidates.end() ||
         std::ranges::any_of(installFolders,
                             [&real](std::string_view folder) { return real.starts_with(folder); });
}

void to_json(json& value, const DockerPart& part) {
  value = json{{"command", part.command}};
  putOptional(value, "stop", part.stop);
}

void from_json(const json& value, DockerPart& part) {
  part.command = getRequired<std::string>(value, "command");
  part.stop = getOptional<std::string>(value, "stop");
}

}  // namespace pierwick
