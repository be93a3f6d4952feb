#include "base/utf8.h"

namespace forgeloom {
namespace {

constexpr bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The allowed range of the second byte depends on the lead byte: this is what rules out
// overlong encodings, surrogates and values above U+10FFFF.
struct LeadInfo {
  std::size_t width;
  unsigned char secondLow;
  unsigned char secondHigh;
};

constexpr LeadInfo leadInfo(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

DecodedRune decodeRune(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};

  const LeadInfo info = leadInfo(lead);
  if (info.width == 0 || text.size() < info.width) return {kRuneError, 1};
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < info.secondLow || second > info.secondHigh) return {kRuneError, 1};

  char32_t rune = lead & (0x7F >> info.width);
  for (std::size_t i = 1; i < info.width; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return {kRuneError, 1};
    rune = (rune << 6) | (byte & 0x3F);
  }
  return {rune, info.width};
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

}  // namespace forgeloom
