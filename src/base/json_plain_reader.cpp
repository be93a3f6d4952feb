#include "base/json_plain_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace forgeloom::json_detail {
namespace {

// A reader for the plain JSON that chain programs print: objects, lists, strings of printable
// ASCII without escapes, true, false and null, at a modest depth. It drives the same Binder as
// Boost's parser, with the same events, but reads a listing of megabytes in about half the
// time. On anything outside that subset (a number, an escape, a byte outside printable ASCII,
// deep nesting, a syntax error) it gives up at once, and the text is read again from the start
// by Boost's parser, which knows every rule and every error.
class PlainReader {
 public:
  PlainReader(std::string_view text, Binder& binder)
      : p_(text.data()), end_(text.data() + text.size()), binder_(binder) {}

  // True when the whole text was one plain value (white space around it allowed) and every
  // event has gone to the binder.
  bool read() {
    skipSpace();
    if (!value(0)) return false;
    skipSpace();
    return p_ == end_;
  }

 private:
  static constexpr int kMaxPlainDepth = 64;

  void skipSpace() {
    while (p_ != end_ && isJsonSpace(static_cast<unsigned char>(*p_))) ++p_;
  }

  bool consume(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return list(depth + 1);
      case '"': {
        std::string_view text;
        return string(text) && binder_.on_string({text.data(), text.size()}, text.size(), ec_);
      }
      case 't':
        return literal("true") && binder_.on_bool(true, ec_);
      case 'f':
        return literal("false") && binder_.on_bool(false, ec_);
      case 'n':
        return literal("null") && binder_.on_null(ec_);
      default:
        return false;  // a number, or not JSON
    }
  }

  bool object(int depth) {
    if (depth > kMaxPlainDepth) return false;
    ++p_;
    binder_.on_object_begin(ec_);
    std::size_t members = 0;
    if (consume('}')) return binder_.on_object_end(members, ec_);
    do {
      skipSpace();
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      binder_.on_key({key.data(), key.size()}, key.size(), ec_);
      if (!consume(':')) return false;
      skipSpace();
      if (!value(depth)) return false;
      ++members;
    } while (consume(','));
    return consume('}') && binder_.on_object_end(members, ec_);
  }

  bool list(int depth) {
    if (depth > kMaxPlainDepth) return false;
    ++p_;
    binder_.on_array_begin(ec_);
    std::size_t elements = 0;
    if (consume(']')) return binder_.on_array_end(elements, ec_);
    do {
      skipSpace();
      if (!value(depth)) return false;
      ++elements;
    } while (consume(','));
    return consume(']') && binder_.on_array_end(elements, ec_);
  }

  // A string from the opening quote at p_. Sixteen bytes (eight where SSE2 is missing) are looked
  // at per step for the closing quote and for anything that makes the string not plain (a
  // backslash, a control byte, a byte of 0x80 or above).
  bool string(std::string_view& text) {
    const char* const start = ++p_;
    skipPlainRun();
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    if (p_ == end_ || *p_ != '"') return false;
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  // Moves p_ over whole steps of plain string bytes, up to the step that holds the first special
  // byte (which the byte loop then looks at) or the last whole step before the end.
  void skipPlainRun() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Compared as signed bytes, 0x80 and above are negative: one comparison finds the control
    // bytes and the high ones.
    const __m128i firstPlain = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmplt_epi8(bytes, firstPlain));
      const auto marks = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (marks != 0) {
        p_ += std::countr_zero(marks);
        return;
      }
      p_ += 16;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const auto zeroBytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      // Each term marks exactly its lowest matching byte (borrows only run upward), so the
      // lowest mark of them all is the first special byte.
      const std::uint64_t marks = zeroBytes(word ^ (kOnes * '"')) |
                                  zeroBytes(word ^ (kOnes * '\\')) |
                                  ((word - kOnes * 0x20) & ~word & kHighBits) | (word & kHighBits);
      if (marks != 0) {
        p_ += littleEndianFirstByte(marks);
        return;
      }
      p_ += 8;
    }
#endif
  }

  // The index of the byte that holds the lowest set bit, for a word loaded from memory.
  static std::size_t littleEndianFirstByte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
  }

  const char* p_;
  const char* const end_;
  Binder& binder_;
  bj::error_code ec_;
};

}  // namespace

bool readPlainJson(std::string_view text, Binder& binder) {
  return PlainReader(text, binder).read();
}

}  // namespace forgeloom::json_detail
