// DNSMessage: the reader and writer of the few DNS messages the local responder handles, in the
// RFC 1035 layout (big-endian integers). Queries are outside input, so every read is bounded:
// at most 16 compression pointers per name, labels of at most 63 bytes, names of at most 255.
// Nothing here allocates: a name is read into the caller's fixed buffer and a reply is written
// into the caller's span, so that a responder can answer without touching the heap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pierwick::DNSMessage {

inline constexpr std::uint16_t typeA = 1;
inline constexpr std::uint16_t typeSOA = 6;
inline constexpr std::uint16_t typeAAAA = 28;
inline constexpr std::uint16_t classIN = 1;
inline constexpr std::size_t headerSize = 12;

enum class ResponseCode : std::uint8_t { noError = 0, nameError = 3, refused = 5 };

// Room for the text of any name a query can carry: 255 wire bytes make at most 254 characters.
using NameBuffer = std::array<char, 256>;

struct Name {
  std::string_view text;  // lower case, labels joined by "."; points into the NameBuffer
  std::size_t end;        // the position just after the name in the message
};

// Reads the name at `start`: labels joined by "." (the root name gives ""), lower-cased with the
// full Unicode mapping, and the position after it (after the first pointer when there is one).
// Nothing when the name is malformed: a position or pointer target outside the message, a 17th
// pointer, a label length from 0x40 to 0xBF, or labels adding up to more than 255 bytes. Also
// nothing when the text could not be written back as the same question: a label holding a "."
// byte, invalid UTF-8, or a lower case that changes a label's length ("İ" becomes 3 bytes).
std::optional<Name> readName(std::span<const std::uint8_t> message, std::size_t start,
                             NameBuffer& buffer);

struct Query {
  std::uint16_t id;
  bool recursionDesired;
  std::string_view name;  // as readName gives it, in the caller's NameBuffer
  std::uint16_t type;
  std::uint16_t questionClass;
};

// The question of a query. Nothing when the message is shorter than a header, is a response
// (QR set), holds other than exactly one question, has a malformed name, or ends inside the
// question's type and class. The opcode, the other counts and anything after the question are
// not read.
std::optional<Query> parseQuery(std::span<const std::uint8_t> message, NameBuffer& buffer);

// Writes `name` in wire form without compression: each non-empty piece between dots as a length
// byte and its bytes, then a zero byte. Returns the bytes written; nothing when a piece is longer
// than 63 bytes or the name does not fit in `out`.
std::optional<std::size_t> encodeName(std::string_view name, std::span<std::uint8_t> out);

// One resource record to write; class IN.
struct Record {
  std::span<const std::uint8_t> name;  // the owner in wire form, labels or a pointer
  std::uint16_t type;
  std::uint32_t ttl;
  std::span<const std::uint8_t> data;
};

// The two bytes that name the question's name from a record: the question always starts at 12.
inline constexpr std::array<std::uint8_t, 2> questionNamePointer = {0xC0, 0x0C};

// Writes the authoritative reply to `query` into `out`: its ID and RD flag, opcode 0, `code`, the
// question with the name as read, then the answer and authority records; no additional section.
// Returns the reply's length; nothing when it does not fit in `out`.
std::optional<std::size_t> response(const Query& query, ResponseCode code,
                                    std::span<const Record> answers,
                                    std::span<const Record> authorities,
                                    std::span<std::uint8_t> out);

}  // namespace pierwick::DNSMessage
