#include "proxy/dns_message.h"

#include <algorithm>

#include "core/config/unicode_text.h"

namespace pierwick::DNSMessage {
namespace {

constexpr int maxPointers = 16;
constexpr std::size_t maxLabelSize = 63;
constexpr std::size_t maxNameSize = 255;
constexpr std::uint8_t pointerBits = 0xC0;

std::uint16_t readUInt16(std::span<const std::uint8_t> message, std::size_t position) {
  return static_cast<std::uint16_t>((message[position] << 8) | message[position + 1]);
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLowercased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases a text holding bytes outside ASCII in place, unless that would move a label
// boundary or change a length: the reply must repeat the question, and a resolver drops a reply
// whose question differs from its query other than in case.
bool lowercaseKeepingLabels(std::span<char> text) {
  NameBuffer lower;
  const std::optional<std::size_t> length =
      lowercasedInto(std::string_view(text.data(), text.size()), lower);
  if (!length || *length != text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '.') != (lower[i] == '.')) {
      return false;
    }
  }
  std::copy_n(lower.begin(), text.size(), text.begin());
  return true;
}

// Writes big-endian fields into a fixed span; a write past its end marks it overflowed.
class Writer {
public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}

  void putUInt8(std::uint8_t value) {
    if (size_ >= out_.size()) {
      overflowed_ = true;
      return;
    }
    out_[size_++] = value;
  }
  void putUInt16(std::uint16_t value) {
    putUInt8(static_cast<std::uint8_t>(value >> 8));
    putUInt8(static_cast<std::uint8_t>(value));
  }
  void putUInt32(std::uint32_t value) {
    putUInt16(static_cast<std::uint16_t>(value >> 16));
    putUInt16(static_cast<std::uint16_t>(value));
  }
  void putBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > out_.size() - std::min(size_, out_.size())) {
      overflowed_ = true;
      return;
    }
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += bytes.size();
  }
  void putName(std::string_view name) {
    while (!name.empty()) {
      const std::size_t dot = name.find('.');
      const std::string_view piece = name.substr(0, dot);
      name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
      if (piece.empty()) {
        continue;
      }
      if (piece.size() > maxLabelSize) {
        overflowed_ = true;
        return;
      }
      putUInt8(static_cast<std::uint8_t>(piece.size()));
      putBytes({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    putUInt8(0);
  }
  void putRecord(const Record& record) {
    putBytes(record.name);
    putUInt16(record.type);
    putUInt16(classIN);
    putUInt32(record.ttl);
    putUInt16(static_cast<std::uint16_t>(record.data.size()));
    putBytes(record.data);
  }

  std::optional<std::size_t> written() const {
    return overflowed_ ? std::nullopt : std::optional<std::size_t>(size_);
  }

private:
  std::span<std::uint8_t> out_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace

std::optional<Name> readName(std::span<const std::uint8_t> message, std::size_t start,
                             NameBuffer& buffer) {
  std::size_t position = start;
  std::optional<std::size_t> end;
  int pointers = 0;
  std::size_t wireSize = 0;
  std::size_t textSize = 0;
  while (true) {
    if (position >= message.size()) {
      return std::nullopt;
    }
    const std::uint8_t length = message[position];
    if (length == 0) {
      break;
    }
    if ((length & pointerBits) == pointerBits) {
      if (position + 1 >= message.size() || ++pointers > maxPointers) {
        return std::nullopt;
      }
      const std::size_t target =
          (static_cast<std::size_t>(length & ~pointerBits) << 8) | message[position + 1];
      if (target >= message.size()) {
        return std::nullopt;
      }
      if (!end) {
        end = position + 2;
      }
      position = target;
      continue;
    }
    if (length > maxLabelSize || position + 1 + length > message.size()) {
      return std::nullopt;
    }
    wireSize += length + 1;
    if (wireSize > maxNameSize) {
      return std::nullopt;
    }
    if (textSize > 0) {
      buffer[textSize++] = '.';
    }
    for (std::size_t i = position + 1; i <= position + length; ++i) {
      const char c = static_cast<char>(message[i]);
      if (c == '.') {
        return std::nullopt;
      }
      buffer[textSize++] = asciiLowercased(c);
    }
    position += 1 + length;
  }
  std::span<char> text(buffer.data(), textSize);
  if (!isASCII({text.data(), text.size()}) && !lowercaseKeepingLabels(text)) {
    return std::nullopt;
  }
  return Name{{text.data(), text.size()}, end.value_or(position + 1)};
}

std::optional<Query> parseQuery(std::span<const std::uint8_t> message, NameBuffer& buffer) {
  if (message.size() < headerSize) {
    return std::nullopt;
  }
  const bool isResponse = (message[2] & 0x80) != 0;
  if (isResponse || readUInt16(message, 4) != 1) {
    return std::nullopt;
  }
  const std::optional<Name> name = readName(message, headerSize, buffer);
  if (!name || name->end + 4 > message.size()) {
    return std::nullopt;
  }
  return Query{
      .id = readUInt16(message, 0),
      .recursionDesired = (message[2] & 0x01) != 0,
      .name = name->text,
      .type = readUInt16(message, name->end),
      .questionClass = readUInt16(message, name->end + 2),
  };
}

std::optional<std::size_t> encodeName(std::string_view name, std::span<std::uint8_t> out) {
  Writer writer(out);
  writer.putName(name);
  return writer.written();
}

std::optional<std::size_t> response(const Query& query, ResponseCode code,
                                    std::span<const Record> answers,
                                    std::span<const Record> authorities,
                                    std::span<std::uint8_t> out) {
  constexpr std::uint8_t authoritativeResponse = 0x84;  // QR and AA; opcode 0, TC 0
  Writer writer(out);
  writer.putUInt16(query.id);
  writer.putUInt8(authoritativeResponse | (query.recursionDesired ? 0x01 : 0x00));
  writer.putUInt8(static_cast<std::uint8_t>(code));
  writer.putUInt16(1);
  writer.putUInt16(static_cast<std::uint16_t>(answers.size()));
  writer.putUInt16(static_cast<std::uint16_t>(authorities.size()));
  writer.putUInt16(0);
  writer.putName(query.name);
  writer.putUInt16(query.type);
  writer.putUInt16(query.questionClass);
  for (const Record& record : answers) {
    writer.putRecord(record);
  }
  for (const Record& record : authorities) {
    writer.putRecord(record);
  }
  return writer.written();
}

}  // namespace pierwick::DNSMessage
