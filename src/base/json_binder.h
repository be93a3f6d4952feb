#pragma once
// The binder of the JSON reader: receives a parser's events (Boost's parser, or the plain reader)
// and writes each value into the place the records declare, by Go's matching rules (exact key,
// then case-insensitive; wrong kind = error but other fields still set; null = unchanged). Its
// methods are defined here so that both parsers inline them.

#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/utf8.h"

namespace forgeloom::json_detail {

namespace bj = boost::json;

// The declared field for a key: an exact match first, then the first folded match in
// declaration order.
const JsonField* searchField(const JsonRecordInfo& record, std::string_view key, std::size_t& hint);

// Go's ParseFloat: overflow is an error, underflow quietly gives zero.
std::optional<double> parseFloat64(std::string_view text);

// Byte equality of two keys, inline: keys are short, and a call to memcmp for each of them
// cost more than the comparison itself. Keys of 4 bytes and more are compared in words, the
// last word overlapping the one before.
inline bool sameKey(std::string_view a, std::string_view b) {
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

// As searchField, but keys usually come in declaration order (a listing repeats one order for
// every element), so the field after the last match is tried first, inline.
inline const JsonField* findField(const JsonRecordInfo& record, std::string_view key,
                                  std::size_t& hint) {
  const std::vector<JsonField>& fields = record.fields;
  if (hint < fields.size() && sameKey(fields[hint].key, key)) return &fields[hint++];
  return searchField(record, key, hint);
}

enum class NumberForm { int64, uint64, floating };

// The kind of a value as it starts in the text.
enum class ValueKind { object, array, string, number, boolean, null };

// The value as Go names it in a type error.
const char* kindName(ValueKind value);

// Whether a value of that kind can be stored into a target of the given kind at all.
inline bool kindFits(ValueKind value, JsonKind target) {
  switch (value) {
    case ValueKind::object:
      return target == JsonKind::record || target == JsonKind::map;
    case ValueKind::array:
      return target == JsonKind::list;
    case ValueKind::string:
      return target == JsonKind::text || target == JsonKind::decidedText;
    case ValueKind::number:
      return target == JsonKind::int64 || target == JsonKind::plainInt ||
             target == JsonKind::uint64 || target == JsonKind::float64;
    case ValueKind::boolean:
      return target == JsonKind::boolean;
    case ValueKind::null:
      return false;
  }
  return false;
}

// Receives the parser's events and writes each value into the place the records declare.
class Binder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  // spareList (of spareType, or null): the list the document's first list takes its new
  // elements from when it is of that type.
  Binder(void* root, const JsonType& rootType, bool replaceInvalidUtf8, std::size_t textBytes,
         void* spareList = nullptr, const JsonType* spareType = nullptr)
      : root_(root),
        rootType_(&rootType),
        replaceInvalidUtf8_(replaceInvalidUtf8),
        textBytes_(textBytes),
        spareList_(spareList),
        spareType_(spareType) {
    frames_.reserve(16);
  }

  MaybeError takeError() { return std::move(firstError_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code&) {
    if (skipDepth_ > 0) return ++skipDepth_, true;
    const Slot slot = takeSlot(ValueKind::object);
    if (slot.target == nullptr) return skipDepth_ = 1, true;
    if (slot.type->kind == JsonKind::record || slot.type->kind == JsonKind::map) {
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
    const Slot slot = takeSlot(ValueKind::array);
    if (slot.target == nullptr) return skipDepth_ = 1, true;
    if (slot.type->kind == JsonKind::list) {
      if (slot.replacing) slot.type->reset(slot.target);
      // The first list of a document is taken to be the one that holds most of it (the
      // listing): it is reserved for at once rather than regrown element by element, and takes
      // its elements from the spare list when that is of its type.
      void* spare = nullptr;
      if (!listReserved_) {
        slot.type->listReserve(slot.target, textBytes_);
        listReserved_ = true;
        if (slot.type == spareType_) spare = spareList_;
      }
      frames_.emplace_back(slot.type, slot.target).spare = spare;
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
    if (top.type->kind == JsonKind::record) {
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
    number(NumberForm::int64, value, 0, last);
    return true;
  }

  bool on_uint64(std::uint64_t value, bj::string_view last, bj::error_code&) {
    number(NumberForm::uint64, 0, value, last);
    return true;
  }

  bool on_double(double, bj::string_view last, bj::error_code&) {
    number(NumberForm::floating, 0, 0, last);
    return true;
  }

  bool on_bool(bool value, bj::error_code&) {
    if (skipDepth_ > 0) return true;
    const Slot slot = takeSlot(ValueKind::boolean);
    if (slot.target == nullptr) return true;
    if (slot.type->kind == JsonKind::boolean) {
      *static_cast<bool*>(slot.target) = value;
    } else {
      typeError("bool", *slot.type);
    }
    return true;
  }

  // null leaves its target as it is, but still takes its place in a list; a map gets no entry.
  bool on_null(bj::error_code&) {
    if (skipDepth_ == 0) takeSlot(ValueKind::null);
    return true;
  }

  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    Frame(const JsonType* frameType, void* frameTarget)
        : type(frameType),
          target(frameTarget),
          record(frameType->kind == JsonKind::record ? &frameType->record() : nullptr) {}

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
    void* spare = nullptr;             // list: where new elements come from, if not fresh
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
      assignValidUtf8(target, text);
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
      if (top.field->type->kind == JsonKind::text) {
        assignText(*static_cast<std::string*>(top.field->member(top.target)), text);
        return;
      }
      if (top.field->type->kind == JsonKind::decidedText) {
        top.field->type->decideText(top.field->member(top.target), text);
        return;
      }
    }
    const Slot slot = takeSlot(ValueKind::string);
    if (slot.target == nullptr) return;
    if (slot.type->kind == JsonKind::text) {
      assignText(*static_cast<std::string*>(slot.target), text);
    } else if (slot.type->kind == JsonKind::decidedText) {
      slot.type->decideText(slot.target, text);
    } else {
      typeError("string", *slot.type);
    }
  }

  bool valueIgnored() const {
    return skipDepth_ > 0 || (!frames_.empty() && frames_.back().type->kind == JsonKind::record &&
                              frames_.back().field == nullptr);
  }

  // The place for the value of the given kind that starts now.
  Slot takeSlot(ValueKind value) {
    if (frames_.empty()) return {root_, rootType_};
    Frame& top = frames_.back();
    switch (top.type->kind) {
      case JsonKind::record:
        if (top.field == nullptr) return {};
        return {top.field->member(top.target), top.field->type, top.replacing};
      case JsonKind::list:
        if (top.spare != nullptr) {
          return {top.type->listSpareSlot(top.target, top.index++, top.spare), top.type->element};
        }
        return {top.type->listSlot(top.target, top.index++), top.type->element};
      case JsonKind::map:
        // An entry is made only for a value that can fill it: a null or a value of the wrong
        // kind would otherwise leave an empty entry behind (an order id 0 in the pending table).
        if (!kindFits(value, top.type->element->kind)) {
          if (value != ValueKind::null) typeError(kindName(value), *top.type->element);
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
      const Slot slot = takeSlot(ValueKind::number);
      if (slot.target != nullptr) storeNumber(slot, form, signedValue, unsignedValue, text);
    }
    numberBuffer_.clear();
  }

  // Go converts the literal text: an integer field takes only integer literals in its range.
  void storeNumber(const Slot& slot, NumberForm form, std::int64_t signedValue,
                   std::uint64_t unsignedValue, std::string_view text) {
    switch (slot.type->kind) {
      case JsonKind::int64:
        if (form != NumberForm::int64) break;
        *static_cast<std::int64_t*>(slot.target) = signedValue;
        return;
      case JsonKind::plainInt:
        if (form != NumberForm::int64 || signedValue < std::numeric_limits<int>::min() ||
            signedValue > std::numeric_limits<int>::max()) {
          break;
        }
        *static_cast<int*>(slot.target) = static_cast<int>(signedValue);
        return;
      case JsonKind::uint64:
        if (form == NumberForm::uint64) {
          *static_cast<std::uint64_t*>(slot.target) = unsignedValue;
          return;
        }
        if (form != NumberForm::int64 || text.starts_with('-')) break;
        *static_cast<std::uint64_t*>(slot.target) = static_cast<std::uint64_t>(signedValue);
        return;
      case JsonKind::float64:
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
  // declared keys from the top. Cold: out of line.
  void typeError(const std::string& value, const JsonType& type);

  void* root_;
  const JsonType* rootType_;
  bool replaceInvalidUtf8_;  // otherwise the parser has already refused invalid UTF-8
  std::size_t textBytes_;
  void* spareList_;
  const JsonType* spareType_;
  bool listReserved_ = false;
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;  // depth inside a value that is being skipped
  std::string keyBuffer_;
  std::string textBuffer_;
  bool textInParts_ = false;
  std::string numberBuffer_;
  MaybeError firstError_;
};

}  // namespace forgeloom::json_detail
