#include "base/json_read.h"

#include <boost/json/basic_parser_impl.hpp>

#include <bit>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

namespace forgeloom {
namespace {

namespace bj = boost::json;

// Go's decoder refuses deeper nesting than this.
constexpr std::size_t kMaxDepth = 10000;

bool isJsonSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// --- Go's syntax errors ---------------------------------------------------------------------

// A byte quoted the way Go's JSON scanner quotes it: as the rune of the same value, between
// single quotes, with strconv.Quote's escapes.
std::string quoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  char buffer[16];
  switch (c) {
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", c);
  } else if (c < 0x7f) {
    std::snprintf(buffer, sizeof buffer, "'%c'", c);
  } else if (c <= 0xa0 || c == 0xad) {
    // C1 controls, no-break space and soft hyphen are not printable runes.
    std::snprintf(buffer, sizeof buffer, "'\\u%04x'", c);
  } else {
    std::snprintf(buffer, sizeof buffer, "'%c%c'", static_cast<char>(0xc0 | (c >> 6)),
                  static_cast<char>(0x80 | (c & 0x3f)));
  }
  return buffer;
}

// A byte-by-byte JSON checker with Go's scanner states, so that a rejected text is reported in
// Go's words. It runs only after the fast parser has failed.
class GoScanner {
 public:
  std::optional<std::string> check(std::string_view data) {
    for (const char ch : data) {
      if (!step(static_cast<unsigned char>(ch))) return error_;
    }
    if (endTop_) return std::nullopt;
    if (!step(' ')) return error_;
    if (endTop_) return std::nullopt;
    return std::string("unexpected end of JSON input");
  }

 private:
  enum class State {
    BeginValueOrEmpty,
    BeginValue,
    BeginStringOrEmpty,
    BeginString,
    EndValue,
    EndTop,
    InString,
    InStringEsc,
    InStringEscU,
    InStringEscU1,
    InStringEscU12,
    InStringEscU123,
    Neg,
    One,
    Zero,
    Dot,
    Dot0,
    E,
    ESign,
    E0,
    T,
    Tr,
    Tru,
    F,
    Fa,
    Fal,
    Fals,
    N,
    Nu,
    Nul,
  };
  enum class Parse : unsigned char { ObjectKey, ObjectValue, ArrayValue };

  bool fail(unsigned char c, const char* context) {
    error_ = "invalid character " + quoteByte(c) + " " + context;
    return false;
  }

  bool push(unsigned char c, Parse parse) {
    stack_.push_back(parse);
    if (stack_.size() > kMaxDepth) return fail(c, "exceeded max depth");
    return true;
  }

  void pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
    } else {
      state_ = State::EndValue;
    }
  }

  bool literal(unsigned char c, char expected, State next, const char* context) {
    if (c != static_cast<unsigned char>(expected)) return fail(c, context);
    state_ = next;
    return true;
  }

  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  bool beginValue(unsigned char c) {
    if (isJsonSpace(c)) return true;
    switch (c) {
      case '{':
        state_ = State::BeginStringOrEmpty;
        return push(c, Parse::ObjectKey);
      case '[':
        state_ = State::BeginValueOrEmpty;
        return push(c, Parse::ArrayValue);
      case '"':
        state_ = State::InString;
        return true;
      case '-':
        state_ = State::Neg;
        return true;
      case '0':
        state_ = State::Zero;
        return true;
      case 't':
        state_ = State::T;
        return true;
      case 'f':
        state_ = State::F;
        return true;
      case 'n':
        state_ = State::N;
        return true;
      default:
        break;
    }
    if (c >= '1' && c <= '9') {
      state_ = State::One;
      return true;
    }
    return fail(c, "looking for beginning of value");
  }

  bool endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isJsonSpace(c)) {
      state_ = State::EndValue;
      return true;
    }
    switch (stack_.back()) {
      case Parse::ObjectKey:
        if (c == ':') {
          stack_.back() = Parse::ObjectValue;
          state_ = State::BeginValue;
          return true;
        }
        return fail(c, "after object key");
      case Parse::ObjectValue:
        if (c == ',') {
          stack_.back() = Parse::ObjectKey;
          state_ = State::BeginString;
          return true;
        }
        if (c == '}') {
          pop();
          return true;
        }
        return fail(c, "after object key:value pair");
      case Parse::ArrayValue:
        if (c == ',') {
          state_ = State::BeginValue;
          return true;
        }
        if (c == ']') {
          pop();
          return true;
        }
        return fail(c, "after array element");
    }
    return false;
  }

  bool endTop(unsigned char c) {
    if (!isJsonSpace(c)) return fail(c, "after top-level value");
    return true;
  }

  bool zero(unsigned char c) {
    if (c == '.') {
      state_ = State::Dot;
      return true;
    }
    if (c == 'e' || c == 'E') {
      state_ = State::E;
      return true;
    }
    return endValue(c);
  }

  bool eSign(unsigned char c) {
    if (isDigit(c)) {
      state_ = State::E0;
      return true;
    }
    return fail(c, "in exponent of numeric literal");
  }

  bool step(unsigned char c) {
    switch (state_) {
      case State::BeginValueOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::BeginValue:
        return beginValue(c);
      case State::BeginStringOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == '}') {
          stack_.back() = Parse::ObjectValue;
          return endValue(c);
        }
        [[fallthrough]];
      case State::BeginString:
        if (isJsonSpace(c)) return true;
        if (c == '"') {
          state_ = State::InString;
          return true;
        }
        return fail(c, "looking for beginning of object key string");
      case State::EndValue:
        return endValue(c);
      case State::EndTop:
        return endTop(c);
      case State::InString:
        if (c == '"') {
          state_ = State::EndValue;
        } else if (c == '\\') {
          state_ = State::InStringEsc;
        } else if (c < 0x20) {
          return fail(c, "in string literal");
        }
        return true;
      case State::InStringEsc:
        if (std::strchr("bfnrt\\/\"", c) != nullptr && c != 0) {
          state_ = State::InString;
          return true;
        }
        if (c == 'u') {
          state_ = State::InStringEscU;
          return true;
        }
        return fail(c, "in string escape code");
      case State::InStringEscU:
      case State::InStringEscU1:
      case State::InStringEscU12:
      case State::InStringEscU123:
        if (!isHex(c)) return fail(c, "in \\u hexadecimal character escape");
        state_ = state_ == State::InStringEscU123
                     ? State::InString
                     : static_cast<State>(static_cast<int>(state_) + 1);
        return true;
      case State::Neg:
        if (c == '0') {
          state_ = State::Zero;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::One;
          return true;
        }
        return fail(c, "in numeric literal");
      case State::One:
        if (isDigit(c)) return true;
        return zero(c);
      case State::Zero:
        return zero(c);
      case State::Dot:
        if (isDigit(c)) {
          state_ = State::Dot0;
          return true;
        }
        return fail(c, "after decimal point in numeric literal");
      case State::Dot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return true;
        }
        return endValue(c);
      case State::E:
        if (c == '+' || c == '-') {
          state_ = State::ESign;
          return true;
        }
        return eSign(c);
      case State::ESign:
        return eSign(c);
      case State::E0:
        if (isDigit(c)) return true;
        return endValue(c);
      case State::T:
        return literal(c, 'r', State::Tr, "in literal true (expecting 'r')");
      case State::Tr:
        return literal(c, 'u', State::Tru, "in literal true (expecting 'u')");
      case State::Tru:
        return literal(c, 'e', State::EndValue, "in literal true (expecting 'e')");
      case State::F:
        return literal(c, 'a', State::Fa, "in literal false (expecting 'a')");
      case State::Fa:
        return literal(c, 'l', State::Fal, "in literal false (expecting 'l')");
      case State::Fal:
        return literal(c, 's', State::Fals, "in literal false (expecting 's')");
      case State::Fals:
        return literal(c, 'e', State::EndValue, "in literal false (expecting 'e')");
      case State::N:
        return literal(c, 'u', State::Nu, "in literal null (expecting 'u')");
      case State::Nu:
        return literal(c, 'l', State::Nul, "in literal null (expecting 'l')");
      case State::Nul:
        return literal(c, 'l', State::EndValue, "in literal null (expecting 'l')");
    }
    return false;
  }

  State state_ = State::BeginValue;
  std::vector<Parse> stack_;
  bool endTop_ = false;
  std::string error_;
};

// --- UTF-8 ----------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence at the start of text, or 0 when its first byte does not
// begin one (the ranges of Go's utf8.DecodeRune: no overlong forms, no surrogates).
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t available) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < available && p[i] >= low && p[i] <= high;
  };
  if (c >= 0xc2 && c <= 0xdf) return continuation(1, 0x80, 0xbf) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    const unsigned char low = c == 0xe0 ? 0xa0 : 0x80;
    const unsigned char high = c == 0xed ? 0x9f : 0xbf;
    return continuation(1, low, high) && continuation(2, 0x80, 0xbf) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    const unsigned char low = c == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xf4 ? 0x8f : 0xbf;
    return continuation(1, low, high) && continuation(2, 0x80, 0xbf) && continuation(3, 0x80, 0xbf)
               ? 4
               : 0;
  }
  return 0;
}

// Length of the longest prefix of text that is valid UTF-8.
std::size_t validUtf8Prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII goes eight bytes at a time.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = utf8SequenceLength(p + i, size - i);
    if (length == 0) return i;
    i += length;
  }
  return size;
}

// Copies text into target with each byte that starts no valid sequence replaced by U+FFFD.
void assignUtf8(std::string& target, std::string_view text) {
  std::size_t valid = validUtf8Prefix(text);
  if (valid == text.size()) {
    target.assign(text.data(), text.size());
    return;
  }
  std::string out;
  out.reserve(text.size() + 16);
  while (true) {
    out.append(text.data(), valid);
    text.remove_prefix(valid);
    if (text.empty()) break;
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(1);
    valid = validUtf8Prefix(text);
  }
  target = std::move(out);
}

// --- keys -----------------------------------------------------------------------------------

bool isAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Go's case-insensitive key match for an ASCII field key: ASCII letters fold, and the
// KELVIN SIGN and LATIN SMALL LETTER LONG S in the input stand for k and s.
bool foldedKeyEquals(std::string_view name, std::string_view key) {
  std::size_t k = 0;
  for (const char nameChar : name) {
    if (k >= key.size()) return false;
    const auto n = static_cast<unsigned char>(nameChar);
    const auto c = static_cast<unsigned char>(key[k]);
    if (c < 0x80) {
      if (n != c && !(isAsciiLetter(n) && (n | 0x20) == (c | 0x20))) return false;
      ++k;
      continue;
    }
    const std::string_view rest = key.substr(k);
    if ((n | 0x20) == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if ((n | 0x20) == 's' && rest.starts_with("\xC5\xBF")) {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

// Byte equality of two keys, inline: keys are short, and a call to memcmp for each of them
// cost more than the comparison itself. Keys of 4 bytes and more are compared in words, the
// last word overlapping the one before.
bool sameKey(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  const auto word8 = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  const auto word4 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (word8(p + i) != word8(q + i)) return false;
    }
    return word8(p + size - 8) == word8(q + size - 8);
  }
  if (size >= 4) return word4(p) == word4(q) && word4(p + size - 4) == word4(q + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// The declared field for a key: an exact match first, then the first folded match in
// declaration order.
[[gnu::noinline]] const JsonField* searchField(const JsonRecordInfo& record, std::string_view key,
                                               std::size_t& hint) {
  const std::vector<JsonField>& fields = record.fields;
  const std::size_t count = fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (sameKey(fields[i].key, key)) {
      hint = i + 1;
      return &fields[i];
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (foldedKeyEquals(fields[i].key, key)) {
      hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

// As searchField, but keys usually come in declaration order (a listing repeats one order for
// every element), so the field after the last match is tried first, inline.
inline const JsonField* findField(const JsonRecordInfo& record, std::string_view key,
                                  std::size_t& hint) {
  const std::vector<JsonField>& fields = record.fields;
  if (hint < fields.size() && sameKey(fields[hint].key, key)) return &fields[hint++];
  return searchField(record, key, hint);
}

// --- numbers --------------------------------------------------------------------------------

// Go's ParseFloat: overflow is an error, underflow quietly gives zero.
std::optional<double> parseFloat64(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  const std::string copy(text);
  value = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

enum class NumberForm { Int64, Uint64, Double };

// The kind of a value as it starts in the text.
enum class ValueKind { Object, Array, String, Number, Bool, Null };

// Whether a value of that kind can be stored into a target of the given kind at all.
bool kindFits(ValueKind value, JsonKind target) {
  switch (value) {
    case ValueKind::Object:
      return target == JsonKind::Record || target == JsonKind::Map;
    case ValueKind::Array:
      return target == JsonKind::List;
    case ValueKind::String:
      return target == JsonKind::Text;
    case ValueKind::Number:
      return target == JsonKind::Int64 || target == JsonKind::Int || target == JsonKind::Uint64 ||
             target == JsonKind::Float64;
    case ValueKind::Bool:
      return target == JsonKind::Bool;
    case ValueKind::Null:
      return false;
  }
  return false;
}

// The value as Go names it in a type error.
const char* kindName(ValueKind value) {
  switch (value) {
    case ValueKind::Object:
      return "object";
    case ValueKind::Array:
      return "array";
    case ValueKind::String:
      return "string";
    case ValueKind::Number:
      return "number";
    case ValueKind::Bool:
      return "bool";
    case ValueKind::Null:
      return "null";
  }
  return "";
}

// --- the binder -----------------------------------------------------------------------------

// Receives the parser's events and writes each value into the place the records declare.
class Binder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  Binder(void* root, const JsonType& rootType, bool replaceInvalidUtf8, std::size_t textBytes)
      : root_(root),
        rootType_(&rootType),
        replaceInvalidUtf8_(replaceInvalidUtf8),
        textBytes_(textBytes) {
    frames_.reserve(16);
  }

  MaybeError takeError() { return std::move(firstError_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    const Slot slot = takeSlot(ValueKind::Object);
    if (slot.target == nullptr) return skipDepth_ = 1, true;
    if (slot.type->kind == JsonKind::Record || slot.type->kind == JsonKind::Map) {
      if (slot.replacing) slot.type->reset(slot.target);
      frames_.emplace_back(slot.type, slot.target);
      return true;
    }
    typeError("object", *slot.type);
    skipDepth_ = 1;
    return true;
  }

  bool on_object_end(std::size_t, bj::error_code&) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    frames_.pop_back();
    return true;
  }

  bool on_array_begin(bj::error_code&) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    const Slot slot = takeSlot(ValueKind::Array);
    if (slot.target == nullptr) return skipDepth_ = 1, true;
    if (slot.type->kind == JsonKind::List) {
      if (slot.replacing) slot.type->reset(slot.target);
      // The first list of a document is taken to be the one that holds most of it (the
      // listing): it is reserved for at once rather than regrown element by element.
      if (!listReserved_) {
        slot.type->listReserve(slot.target, textBytes_);
        listReserved_ = true;
      }
      frames_.emplace_back(slot.type, slot.target);
      return true;
    }
    typeError("array", *slot.type);
    skipDepth_ = 1;
    return true;
  }

  bool on_array_end(std::size_t, bj::error_code&) {
    if (skipDepth_ > 0) return --skipDepth_, true;
    const Frame& list = frames_.back();
    list.type->listTruncate(list.target, list.index);
    frames_.pop_back();
    return true;
  }

  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    if (skipDepth_ == 0) keyBuffer_.append(part.data(), part.size());
    return true;
  }

  bool on_key(bj::string_view last, std::size_t, bj::error_code&) {
    if (skipDepth_ > 0) return true;
    std::string_view key(last.data(), last.size());
    if (!keyBuffer_.empty()) {
      keyBuffer_.append(last.data(), last.size());
      key = keyBuffer_;
    }
    Frame& top = frames_.back();
    if (top.type->kind == JsonKind::Record) {
      top.field = findField(*top.record, key, top.hint);
      if (top.field != nullptr) top.replacing = top.markSeen(top.field);
    } else {
      assignText(top.mapKey, key);
    }
    keyBuffer_.clear();
    return true;
  }

  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    if (!valueIgnored()) textBuffer_.append(part.data(), part.size());
    textInParts_ = true;
    return true;
  }

  bool on_string(bj::string_view last, std::size_t, bj::error_code&) {
    std::string_view text(last.data(), last.size());
    if (textInParts_) {
      textBuffer_.append(last.data(), last.size());
      text = textBuffer_;
    }
    if (skipDepth_ == 0) storeText(text);
    if (textInParts_) {
      textBuffer_.clear();
      textInParts_ = false;
    }
    return true;
  }

  bool on_number_part(bj::string_view part, bj::error_code&) {
    numberBuffer_.append(part.data(), part.size());
    return true;
  }

  bool on_int64(std::int64_t value, bj::string_view last, bj::error_code&) {
    number(NumberForm::Int64, value, 0, last);
    return true;
  }

  bool on_uint64(std::uint64_t value, bj::string_view last, bj::error_code&) {
    number(NumberForm::Uint64, 0, value, last);
    return true;
  }

  bool on_double(double, bj::string_view last, bj::error_code&) {
    number(NumberForm::Double, 0, 0, last);
    return true;
  }

  bool on_bool(bool value, bj::error_code&) {
    if (skipDepth_ > 0) return true;
    const Slot slot = takeSlot(ValueKind::Bool);
    if (slot.target == nullptr) return true;
    if (slot.type->kind == JsonKind::Bool) {
      *static_cast<bool*>(slot.target) = value;
    } else {
      typeError("bool", *slot.type);
    }
    return true;
  }

  // null leaves its target as it is, but still takes its place in a list; a map gets no entry.
  bool on_null(bj::error_code&) {
    if (skipDepth_ == 0) takeSlot(ValueKind::Null);
    return true;
  }

  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    Frame(const JsonType* frameType, void* frameTarget)
        : type(frameType),
          target(frameTarget),
          record(frameType->kind == JsonKind::Record ? &frameType->record() : nullptr) {}

    // Record: notes that the field has had a value; true when it had one before. Fields past
    // the 64th count as seen from the start, so their lists, objects and maps are always
    // decoded afresh.
    bool markSeen(const JsonField* of) {
      const auto index = static_cast<std::size_t>(of - record->fields.data());
      if (index >= 64) return true;
      const std::uint64_t bit = std::uint64_t{1} << index;
      const bool before = (seen & bit) != 0;
      seen |= bit;
      return before;
    }

    const JsonType* type;
    void* target;
    const JsonRecordInfo* record;      // record: its fields, looked up once per object
    const JsonField* field = nullptr;  // record: the field of the last key, if declared
    std::size_t hint = 0;              // record: the field expected next
    std::uint64_t seen = 0;            // record: the fields that have had a key, one bit each
    bool replacing = false;            // record: the last key names a field seen before
    std::size_t index = 0;             // list: the next element
    std::string mapKey;                // map: the last key
  };

  struct Slot {
    void* target = nullptr;  // null: the value is not wanted
    const JsonType* type = nullptr;
    // The value replaces an earlier one of the same key: a list, object or map starts empty.
    bool replacing = false;
  };

  void assignText(std::string& target, std::string_view text) const {
    if (replaceInvalidUtf8_) {
      assignUtf8(target, text);
    } else if (target.empty()) {
      // Nearly every value lands in a fresh field, where append's short path does what
      // assign's general replace would.
      target.append(text.data(), text.size());
    } else {
      target.assign(text.data(), text.size());
    }
  }

  void storeText(std::string_view text) {
    // Most text is a field of a record: straight to it, without the general slot lookup.
    if (!frames_.empty() && frames_.back().record != nullptr) {
      const Frame& top = frames_.back();
      if (top.field == nullptr) return;
      if (top.field->type->kind == JsonKind::Text) {
        assignText(*static_cast<std::string*>(top.field->member(top.target)), text);
        return;
      }
    }
    const Slot slot = takeSlot(ValueKind::String);
    if (slot.target == nullptr) return;
    if (slot.type->kind == JsonKind::Text) {
      assignText(*static_cast<std::string*>(slot.target), text);
    } else {
      typeError("string", *slot.type);
    }
  }

  bool valueIgnored() const {
    return skipDepth_ > 0 || (!frames_.empty() && frames_.back().type->kind == JsonKind::Record &&
                              frames_.back().field == nullptr);
  }

  // The place for the value of the given kind that starts now.
  Slot takeSlot(ValueKind value) {
    if (frames_.empty()) return {root_, rootType_};
    Frame& top = frames_.back();
    switch (top.type->kind) {
      case JsonKind::Record:
        if (top.field == nullptr) return {};
        return {top.field->member(top.target), top.field->type, top.replacing};
      case JsonKind::List:
        return {top.type->listSlot(top.target, top.index++), top.type->element};
      case JsonKind::Map:
        // An entry is made only for a value that can fill it: a null or a value of the wrong
        // kind would otherwise leave an empty entry behind (an order id 0 in the pending table).
        if (!kindFits(value, top.type->element->kind)) {
          if (value != ValueKind::Null) typeError(kindName(value), *top.type->element);
          return {};
        }
        return {top.type->mapFreshValue(top.target, std::move(top.mapKey)), top.type->element};
      default:
        return {};
    }
  }

  void number(NumberForm form, std::int64_t signedValue, std::uint64_t unsignedValue,
              bj::string_view last) {
    std::string_view text(last.data(), last.size());
    if (!numberBuffer_.empty()) {
      numberBuffer_.append(last.data(), last.size());
      text = numberBuffer_;
    }
    if (skipDepth_ == 0) {
      const Slot slot = takeSlot(ValueKind::Number);
      if (slot.target != nullptr) storeNumber(slot, form, signedValue, unsignedValue, text);
    }
    numberBuffer_.clear();
  }

  // Go converts the literal text: an integer field takes only integer literals in its range.
  void storeNumber(const Slot& slot, NumberForm form, std::int64_t signedValue,
                   std::uint64_t unsignedValue, std::string_view text) {
    switch (slot.type->kind) {
      case JsonKind::Int64:
        if (form != NumberForm::Int64) break;
        *static_cast<std::int64_t*>(slot.target) = signedValue;
        return;
      case JsonKind::Int:
        if (form != NumberForm::Int64 || signedValue < std::numeric_limits<int>::min() ||
            signedValue > std::numeric_limits<int>::max()) {
          break;
        }
        *static_cast<int*>(slot.target) = static_cast<int>(signedValue);
        return;
      case JsonKind::Uint64:
        if (form == NumberForm::Uint64) {
          *static_cast<std::uint64_t*>(slot.target) = unsignedValue;
          return;
        }
        if (form != NumberForm::Int64 || text.starts_with('-')) break;
        *static_cast<std::uint64_t*>(slot.target) = static_cast<std::uint64_t>(signedValue);
        return;
      case JsonKind::Float64:
        if (const std::optional<double> value = parseFloat64(text)) {
          *static_cast<double*>(slot.target) = *value;
          return;
        }
        break;
      default:
        typeError("number", *slot.type);
        return;
    }
    typeError("number " + std::string(text), *slot.type);
  }

  // Records the first type error with Go's context: the innermost record and the path of
  // declared keys from the top.
  void typeError(const std::string& value, const JsonType& type) {
    if (firstError_) return;
    std::string path;
    std::string_view record;
    for (const Frame& frame : frames_) {
      if (frame.type->kind != JsonKind::Record || frame.field == nullptr) continue;
      if (!path.empty()) path += '.';
      path += frame.field->key;
      record = frame.type->record().name;
    }
    std::string message = "json: cannot unmarshal " + value;
    if (path.empty()) {
      message += " into Go value of type ";
    } else {
      message += " into Go struct field " + std::string(record) + "." + path + " of type ";
    }
    message += type.goName();
    firstError_ = Error{std::move(message)};
  }

  void* root_;
  const JsonType* rootType_;
  bool replaceInvalidUtf8_;  // otherwise the parser has already refused invalid UTF-8
  std::size_t textBytes_;
  bool listReserved_ = false;
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;  // depth inside a value that is being skipped
  std::string keyBuffer_;
  std::string textBuffer_;
  bool textInParts_ = false;
  std::string numberBuffer_;
  MaybeError firstError_;
};

// --- the plain reader -----------------------------------------------------------------------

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

  // A string from the opening quote at p_; eight bytes are looked at per step for the closing
  // quote and for anything that makes the string not plain (a backslash, a control byte, a
  // byte of 0x80 or above).
  bool string(std::string_view& text) {
    const char* const start = ++p_;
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
        break;
      }
      p_ += 8;
    }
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

// Boost refuses \u escapes of lone surrogates, which Go reads as U+FFFD. The same text with
// each lone one written as \ufffd (same length) reads the same way in both. Gives an empty
// text when there is nothing to replace.
std::string replaceLoneSurrogates(std::string_view data) {
  auto hexValue = [&](std::size_t at) -> int {
    if (at + 6 > data.size() || data[at] != '\\' || data[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = data[i];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!inString) {
      inString = data[i] == '"';
      continue;
    }
    if (data[i] == '"') {
      inString = false;
    } else if (data[i] == '\\') {
      const int unit = hexValue(i);
      if (unit < 0xd800 || unit > 0xdfff) {
        i += unit < 0 ? 1 : 5;
        continue;
      }
      const int next = hexValue(i + 6);
      if (unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
        i += 11;
        continue;
      }
      if (out.empty()) out.assign(data);
      out.replace(i, 6, "\\ufffd");
      i += 5;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> jsonSyntaxError(std::string_view data) {
  return GoScanner().check(data);
}

namespace json_detail {
namespace {

DecodeOutcome finished(MaybeError error, bool keepTarget) {
  DecodeOutcome outcome;
  outcome.error = std::move(error);
  outcome.keepTarget = keepTarget;
  return outcome;
}

}  // namespace

DecodeOutcome decode(DecodeAttempt& attempt, void* target, const JsonType& type) {
  const std::string_view data = attempt.text;
  try {
    if (!attempt.plainTried) {
      attempt.plainTried = true;
      Binder binder(target, type, false, data.size());
      if (PlainReader(data, binder).read()) return finished(binder.takeError(), true);
      // Not plain: what was bound so far is dropped, and Boost's parser reads it all again.
      DecodeOutcome retry;
      retry.retry = true;
      return retry;
    }
    bj::parse_options options;
    options.max_depth = kMaxDepth;
    options.allow_invalid_utf8 = attempt.lenient;
    bj::basic_parser<Binder> parser(options, target, type, attempt.lenient, data.size());
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, data.data(), data.size(), ec);
    if (!ec) {
      const std::string_view rest = data.substr(used);
      bool onlySpace = true;
      for (const char c : rest) onlySpace = onlySpace && isJsonSpace(static_cast<unsigned char>(c));
      if (onlySpace) return finished(parser.handler().takeError(), true);
    }
    if (std::optional<std::string> message = jsonSyntaxError(data)) {
      return finished(Error{std::move(*message)}, false);
    }
    // Valid for Go but refused by the strict pass: invalid UTF-8 is read leniently and lone
    // surrogates after rewriting them. Anything else (an exponent beyond 32 bits) is reported
    // in the parser's words.
    if (!attempt.lenient) {
      attempt.lenient = true;
      attempt.rewritten = replaceLoneSurrogates(data);
      if (!attempt.rewritten.empty()) attempt.text = attempt.rewritten;
      DecodeOutcome retry;
      retry.retry = true;
      return retry;
    }
    return finished(Error{"json: " + ec.message()}, false);
  } catch (const std::exception& e) {
    return finished(Error{std::string("json: ") + e.what()}, false);
  }
}

}  // namespace json_detail
}  // namespace forgeloom
