// Writing and reading the second stage's handover.
#include "spawn-helper/sandbox/stage_handover.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace pierwick::sandbox {

namespace {

// Environments are bounded by the kernel's limit on exec arguments; profiles by 256 KiB.
constexpr std::size_t handoverLimit = 8 * 1024 * 1024;

class Writer {
public:
  void add(std::string_view field) {
    text_.append(field);
    text_.push_back('\0');
  }
  void add(unsigned long long number) { add(std::to_string(number)); }
  const std::string& text() const { return text_; }

private:
  std::string text_;
};

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}
  std::optional<std::string> field() {
    const std::size_t end = text_.find('\0', position_);
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    std::string value(text_.substr(position_, end - position_));
    position_ = end + 1;
    return value;
  }
  std::optional<unsigned long long> number() {
    const std::optional<std::string> text = field();
    unsigned long long value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ptr !=
                     text->data() + text->size()) {
      return std::nullopt;
    }
    return value;
  }
  bool atEnd() const { return position_ == text_.size(); }

private:
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::string> regularFileText(int fd, std::size_t limit) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  // Sized by the fstat, not the limit: filling a buffer of the limit's size costs more than the
  // rest of a start. A file that grew since is read on, up to one byte past the limit.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (filled < limit + 1) {
    if (filled == text.size()) {
      text.resize(std::min(2 * text.size(), limit + 1));
    }
    const ssize_t count =
        pread(fd, text.data() + filled, text.size() - filled, static_cast<off_t>(filled));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
  }
  if (filled > limit) {
    return std::nullopt;
  }
  text.resize(filled);
  return text;
}

std::vector<std::string> environmentEntries(std::string_view block) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\0', start);
    if (end == std::string_view::npos) {
      end = block.size();
    }
    const std::string_view entry = block.substr(start, end - start);
    if (entry.find('=') != std::string_view::npos && !entry.starts_with("=")) {
      entries.emplace_back(entry);
    }
    start = end + 1;
  }
  return entries;
}

int StageHandover::writeToMemoryFile() const {
  Writer writer;
  writer.add(workingFolder);
  writer.add(static_cast<unsigned long long>(workingDevice));
  writer.add(static_cast<unsigned long long>(workingInode));
  writer.add(profile);
  writer.add(wholeFolders.size());
  for (const WholeFolder& folder : wholeFolders) {
    writer.add(folder.path);
    writer.add(std::string(folder.read ? "r" : "") + (folder.write ? "w" : ""));
  }
  writer.add(environment.size());
  for (const std::string& entry : environment) {
    writer.add(entry);
  }
  const int fd = memfd_create("pierwick-spawn-handover", 0);
  if (fd < 0) {
    return -1;
  }
  const std::string& text = writer.text();
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    written += static_cast<std::size_t>(count);
  }
  return fd;
}

std::optional<StageHandover> StageHandover::read(int fd) {
  const std::optional<std::string> text = regularFileText(fd, handoverLimit);
  if (!text) {
    return std::nullopt;
  }
  Reader reader(*text);
  StageHandover handover;
  const auto folder = reader.field();
  const auto device = reader.number();
  const auto inode = reader.number();
  const auto profile = reader.field();
  const auto wholeCount = reader.number();
  if (!folder || !device || !inode || !profile || !wholeCount || *wholeCount > 4096) {
    return std::nullopt;
  }
  handover.workingFolder = *folder;
  handover.workingDevice = static_cast<dev_t>(*device);
  handover.workingInode = static_cast<ino_t>(*inode);
  handover.profile = *profile;
  for (unsigned long long index = 0; index < *wholeCount; ++index) {
    const auto path = reader.field();
    const auto rights = reader.field();
    if (!path || !rights) {
      return std::nullopt;
    }
    handover.wholeFolders.push_back(WholeFolder{*path, rights->find('r') != std::string::npos,
                                                rights->find('w') != std::string::npos});
  }
  const auto entryCount = reader.number();
  if (!entryCount) {
    return std::nullopt;
  }
  for (unsigned long long index = 0; index < *entryCount; ++index) {
    auto entry = reader.field();
    if (!entry) {
      return std::nullopt;
    }
    handover.environment.push_back(std::move(*entry));
  }
  if (!reader.atEnd()) {
    return std::nullopt;
  }
  return handover;
}

}  // namespace pierwick::sandbox
