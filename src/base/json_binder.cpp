/*
 * Holds the binder's slower paths: the full key search, the text-to-double conversion and the
 * wording of type errors. findField comes here only when the field its hint expects doesn't match,
 * and the hint set here lets the next key take the short way again. A type error is recorded, not
 * thrown, so binding goes on and takeError hands over the first one kept.
 */
#include "base/json_binder.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace forgeloom::json_detail {
namespace {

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
      // Setting bit 0x20 lower-cases a letter. The letter test keeps pairs such as "@" (0x40) and
      // "`" (0x60), which differ only in that bit, from matching.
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
  // Bytes left over mean the key is longer than the name.
  return k == key.size();
}

}  // namespace

const JsonField* searchField(const JsonRecordInfo& record, std::string_view key,
                             std::size_t& hint) {
  const std::vector<JsonField>& fields = record.fields;
  const std::size_t count = fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (sameKey(fields[i].key, key)) {
      hint = i + 1;
      return &fields[i];
    }
  }
  // A separate pass, so an exact match declared later still wins over a folded one declared
  // earlier.
  for (std::size_t i = 0; i < count; ++i) {
    if (foldedKeyEquals(fields[i].key, key)) {
      hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

std::optional<double> parseFloat64(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // Out of range covers both directions, and strtod tells them apart: "1e999" becomes infinity and
  // is refused, "1e-999" becomes 0 and is kept.
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  const std::string copy(text);
  value = std::strtod(copy.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

const char* kindName(ValueKind value) {
  switch (value) {
    case ValueKind::object:
      return "object";
    case ValueKind::array:
      return "array";
    case ValueKind::string:
      return "string";
    case ValueKind::number:
      return "number";
    case ValueKind::boolean:
      return "bool";
    case ValueKind::null:
      return "null";
  }
  return "";
}

void Binder::typeError(const std::string& value, const JsonType& type) {
  if (firstError_) return;
  if (!frames_.empty() && frames_.back().field != nullptr &&
      frames_.back().field->otherKindsIgnored) {
    return;
  }
  std::string path;
  std::string_view record;
  for (const Frame& frame : frames_) {
    // List and map frames add nothing: a wrong "id" in a record inside the list "orders" gives the
    // path "orders.id", with the inner record's name.
    if (frame.type->kind != JsonKind::record || frame.field == nullptr) continue;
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

}  // namespace forgeloom::json_detail
