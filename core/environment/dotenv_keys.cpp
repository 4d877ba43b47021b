#include "core/environment/dotenv_keys.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace pierwick::DotenvKeys {
namespace {

bool isBlank(char byte) { return byte == ' ' || byte == '\t'; }

// One compare per byte, where find_first_of would search its set for every byte.
bool endsName(char byte) {
  return byte == '=' || byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '#';
}

bool isValidName(std::string_view name) {
  const auto letter = [](char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_';
  };
  return !name.empty() && letter(name.front()) &&
         std::all_of(name.begin(), name.end(),
                     [&](char byte) { return letter(byte) || (byte >= '0' && byte <= '9'); });
}

// Reads one pass; `at` always moves forward, and every "stop" of the format returns.
class Scanner {
public:
  // At most one name a line: reserving for every line spares the growth of both containers.
  explicit Scanner(std::string_view data) : data_(data) {
    const std::size_t lines =
        static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')) + 1;
    names_.reserve(lines);
    seen_.reserve(lines);
  }

  std::vector<std::string> run() {
    for (;;) {
      skipBlanks();
      if (atEnd()) {
        return std::move(names_);
      }
      const char byte = data_[at_];
      if (byte == '\n' || byte == '\r') {
        ++at_;
      } else if (byte == '#') {
        skipLine();
      } else if (!readEntry()) {
        return std::move(names_);
      }
    }
  }

private:
  bool atEnd() const { return at_ >= data_.size(); }

  void skipBlanks() {
    while (!atEnd() && isBlank(data_[at_])) {
      ++at_;
    }
  }

  void skipLine() {
    const std::size_t feed = data_.find('\n', at_);
    at_ = feed == std::string_view::npos ? data_.size() : feed + 1;
  }

  // One "name = value" line; false when the data ends in a way that stops reading.
  bool readEntry() {
    constexpr std::string_view exportWord = "export";
    if (data_.substr(at_).starts_with(exportWord) && at_ + exportWord.size() < data_.size() &&
        isBlank(data_[at_ + exportWord.size()])) {
      at_ += exportWord.size();
      skipBlanks();
    }
    std::size_t nameEnd = at_;
    while (nameEnd < data_.size() && !endsName(data_[nameEnd])) {
      ++nameEnd;
    }
    if (nameEnd == data_.size()) {
      return false;
    }
    const std::string_view name = data_.substr(at_, nameEnd - at_);
    at_ = nameEnd;
    skipBlanks();
    if (atEnd()) {
      return false;
    }
    if (data_[at_] != '=') {
      if (data_[at_] != '\n') {
        skipLine();
      }
      return true;
    }
    if (!isValidName(name)) {
      skipLine();
      return true;
    }
    if (seen_.insert(name).second) {
      names_.emplace_back(name);
    }
    ++at_;
    skipBlanks();
    if (atEnd()) {
      return false;
    }
    if (!skipQuotedValue()) {
      return false;
    }
    skipLine();
    return true;
  }

  // Past a quoted value that starts here; false when its quote is never closed.
  bool skipQuotedValue() {
    const char quote = data_[at_];
    if (quote == '\'') {
      const std::size_t close = data_.find('\'', at_ + 1);
      if (close == std::string_view::npos) {
        return false;
      }
      at_ = close + 1;
    } else if (quote == '"' || quote == '`') {
      std::size_t index = at_ + 1;
      while (index < data_.size() && data_[index] != quote) {
        index += data_[index] == '\\' ? 2 : 1;
      }
      if (index >= data_.size()) {
        return false;
      }
      at_ = index + 1;
    }
    return true;
  }

  std::string_view data_;
  std::size_t at_ = 0;
  std::vector<std::string> names_;
  std::unordered_set<std::string_view> seen_;  // views into data_, which outlives the scan
};

}  // namespace

std::string_view reasonText(ReadError error) {
  switch (error) {
    case ReadError::missing:
      return "missing";
    case ReadError::tooLarge:
      return "too large to check";
    case ReadError::unreadable:
      return "unreadable";
  }
  return "unreadable";
}

std::vector<std::string> keys(std::string_view data) { return Scanner(data).run(); }

std::expected<std::vector<std::string>, ReadError> keysAt(const std::string& path,
                                                          const ProjectFiles& files) {
  const std::expected<std::string, RegularFileReadError> data = files.read(path, maxBytes);
  if (data) {
    return keys(*data);
  }
  switch (data.error()) {
    case RegularFileReadError::unavailable:
      return std::unexpected(ReadError::missing);
    case RegularFileReadError::tooLarge:
      return std::unexpected(ReadError::tooLarge);
    case RegularFileReadError::notRegularFile:
    case RegularFileReadError::unreadable:
      return std::unexpected(ReadError::unreadable);
  }
  return std::unexpected(ReadError::unreadable);
}

}  // namespace pierwick::DotenvKeys
