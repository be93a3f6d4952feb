/*
 * Validates, repairs, decodes and encodes UTF-8. Validation and decoding both rest on
 * utf8SequenceLength, so they agree on where a sequence ends and which byte is invalid. Scans move
 * on by the length found, or by one byte after a failure, and so stay on sequence boundaries.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace forgeloom {

std::size_t validUtf8Prefix(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII goes eight bytes at a time.
    if (i + 8 <= size) {
      // memcpy reads the word without needing aligned data. The mask tests the top bit of all
      // eight bytes at once, so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    // A word with a non-ASCII byte advances by one sequence, then the fast path is tried again.
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return size;
}

void assignValidUtf8(std::string& target, std::string_view text) {
  std::size_t valid = validUtf8Prefix(text);
  if (valid == text.size()) {
    target.assign(text.data(), text.size());
    return;
  }
  // Built apart from target, so text may be a view into target. Each replacement adds two bytes
  // net; the spare 16 cover eight of them.
  std::string out;
  out.reserve(text.size() + 16);
  while (true) {
    out.append(text.data(), valid);
    text.remove_prefix(valid);
    if (text.empty()) break;
    out.append(kRuneErrorUtf8);
    text.remove_prefix(1);
    valid = validUtf8Prefix(text);
  }
  target = std::move(out);
}

DecodedRune decodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const std::size_t width = utf8SequenceLength(text);
  if (width == 0) return {kRuneError, 1};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (width == 1) return {lead, 1};
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for widths 2, 3 and 4.
  // E2 82 AC goes 0x2, 0x82, 0x20AC.
  char32_t rune = lead & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) {
    rune = (rune << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {rune, width};
}

std::string truncateRunes(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t runes = 0; runes < n && end < text.size(); ++runes) {
    end += decodeRune(text.substr(end)).width;
  }
  return std::string(text.substr(0, end));
}

void appendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

std::string utf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t first = units[i];
    if (first >= 0xD800 && first < 0xDC00 && i + 1 < units.size()) {
      const char32_t second = units[i + 1];
      if (second >= 0xDC00 && second < 0xE000) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate without its partner consumes one unit, so the unit after it is still read
    // for itself.
    appendUtf8(out, first >= 0xD800 && first < 0xE000 ? kRuneError : first);
  }
  return out;
}

}  // namespace forgeloom
