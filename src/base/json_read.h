#pragma once
// Reading JSON text into C++ records by the rules of Go's encoding/json Unmarshal.
//
// A record declares its JSON form once, as a list of fields in declaration order:
//
//   struct jsonOrder {
//     std::string Id;
//     static const JsonRecord<jsonOrder>& jsonFields();
//   };
//   const JsonRecord<jsonOrder>& jsonOrder::jsonFields() {
//     static const JsonRecord<jsonOrder> record{"jsonOrder", {field<&jsonOrder::Id>("id")}};
//     return record;
//   }
//
// The same descriptors serve a writer: fields in order, each with its key, its omitEmpty mark,
// its JsonType and a way to reach the member. The parser itself lives in json_read.cpp; this
// header holds only the small per-type pieces.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace forgeloom {

enum class JsonKind { Text, Int64, Int, Uint64, Float64, Bool, Record, List, Map };

struct JsonRecordInfo;

// How values of one C++ type are reached. Scalars are identified by kind alone; records,
// lists and free-form objects carry the operations the parser and a writer need.
struct JsonType {
  JsonKind kind;
  // The type as Go prints it in errors: "string", "int64", "[]main.jsonOrder".
  std::string (*goName)();
  // Record: its field list.
  const JsonRecordInfo& (*record)() = nullptr;
  // List element or map value type.
  const JsonType* element = nullptr;
  // List: element `index`, appending a default element when index == size.
  void* (*listSlot)(void* list, std::size_t index) = nullptr;
  void (*listTruncate)(void* list, std::size_t size) = nullptr;
  std::size_t (*listSize)(const void* list) = nullptr;
  const void* (*listAt)(const void* list, std::size_t index) = nullptr;
  // Map: stores a fresh default value under key and gives it (Go decodes each value anew).
  void* (*mapFreshValue)(void* map, std::string&& key) = nullptr;
  // Map: calls visit for every entry in key order.
  void (*mapForEach)(const void* map, void* context,
                     void (*visit)(void* context, const std::string& key,
                                   const void* value)) = nullptr;
  // List: reserves room for as many elements as take up textBytes in memory. A list can hold
  // no more elements than its text has bytes, so this never reserves more memory than the
  // text's size, and a listing of records about as large in text as in memory fits at once.
  void (*listReserve)(void* list, std::size_t textBytes) = nullptr;
  // Record, list or map: back to its empty value, so that a key given again is decoded afresh.
  void (*reset)(void* value) = nullptr;
};

struct JsonField {
  std::string_view key;
  bool omitEmpty = false;
  const JsonType* type = nullptr;
  void* (*member)(void* record) = nullptr;

  const void* memberOf(const void* record) const { return member(const_cast<void*>(record)); }
};

struct JsonRecordInfo {
  std::string_view name;  // the record's type name, "jsonOrder"
  std::vector<JsonField> fields;
};

// Marks a field as left out of written JSON when its value is empty.
inline constexpr struct OmitEmptyTag {
} omitEmpty{};

template <class Record>
struct JsonFieldOf {
  JsonField field;
};

template <class Record>
struct JsonRecord : JsonRecordInfo {
  JsonRecord(std::string_view recordName, std::initializer_list<JsonFieldOf<Record>> list) {
    name = recordName;
    fields.reserve(list.size());
    for (const JsonFieldOf<Record>& entry : list) fields.push_back(entry.field);
  }
};

namespace json_detail {

template <class T>
struct TypeFor;

template <class T>
inline constexpr JsonType typeOf = TypeFor<T>::value;

inline std::string named(const char* name) {
  return name;
}

template <>
struct TypeFor<std::string> {
  static constexpr JsonType value{JsonKind::Text, [] { return named("string"); }};
};
template <>
struct TypeFor<std::int64_t> {
  static constexpr JsonType value{JsonKind::Int64, [] { return named("int64"); }};
};
template <>
struct TypeFor<int> {
  static constexpr JsonType value{JsonKind::Int, [] { return named("int"); }};
};
template <>
struct TypeFor<std::uint64_t> {
  static constexpr JsonType value{JsonKind::Uint64, [] { return named("uint64"); }};
};
template <>
struct TypeFor<double> {
  static constexpr JsonType value{JsonKind::Float64, [] { return named("float64"); }};
};
template <>
struct TypeFor<bool> {
  static constexpr JsonType value{JsonKind::Bool, [] { return named("bool"); }};
};

template <class T>
void resetValue(void* value) {
  *static_cast<T*>(value) = T{};
}

// Any other class is a record declaring jsonFields().
template <class T>
struct TypeFor {
  static const JsonRecordInfo& record() { return T::jsonFields(); }
  static std::string goName() { return "main." + std::string(T::jsonFields().name); }
  static constexpr JsonType value{JsonKind::Record, &goName, &record, nullptr,
                                  nullptr,          nullptr, nullptr, nullptr,
                                  nullptr,          nullptr, nullptr, &resetValue<T>};
};

template <class E>
struct TypeFor<std::vector<E>> {
  using List = std::vector<E>;
  static std::string goName() { return "[]" + typeOf<E>.goName(); }
  static void* slot(void* list, std::size_t index) {
    List& items = *static_cast<List*>(list);
    if (index == items.size()) items.emplace_back();
    return &items[index];
  }
  static void truncate(void* list, std::size_t size) {
    List& items = *static_cast<List*>(list);
    if (size < items.size())
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(size), items.end());
  }
  static std::size_t size(const void* list) { return static_cast<const List*>(list)->size(); }
  static const void* at(const void* list, std::size_t index) {
    return &(*static_cast<const List*>(list))[index];
  }
  static void reserve(void* list, std::size_t textBytes) {
    static_cast<List*>(list)->reserve(textBytes / sizeof(E));
  }
  static constexpr JsonType value{JsonKind::List, &goName,   nullptr,  &typeOf<E>,
                                  &slot,          &truncate, &size,    &at,
                                  nullptr,        nullptr,   &reserve, &resetValue<List>};
};

template <class V>
struct TypeFor<std::map<std::string, V>> {
  using Map = std::map<std::string, V>;
  static std::string goName() { return "map[string]" + typeOf<V>.goName(); }
  static void* freshValue(void* map, std::string&& key) {
    V& value = (*static_cast<Map*>(map))[std::move(key)];
    value = V{};
    return &value;
  }
  static void forEach(const void* map, void* context,
                      void (*visit)(void*, const std::string&, const void*)) {
    for (const auto& [key, value] : *static_cast<const Map*>(map)) visit(context, key, &value);
  }
  static constexpr JsonType value{JsonKind::Map, &goName,  nullptr, &typeOf<V>,
                                  nullptr,       nullptr,  nullptr, nullptr,
                                  &freshValue,   &forEach, nullptr, &resetValue<Map>};
};

template <class MemberPointer>
struct MemberTraits;
template <class Record, class Member>
struct MemberTraits<Member Record::*> {
  using record = Record;
  using member = Member;
};

template <auto Member>
void* memberAccess(void* record) {
  using Traits = MemberTraits<decltype(Member)>;
  return &(static_cast<typename Traits::record*>(record)->*Member);
}

// One decoding pass. The first pass is strict and fast; text that only it refuses (invalid
// UTF-8, lone surrogate escapes) is decoded once more from the start in a lenient pass.
struct DecodeAttempt {
  explicit DecodeAttempt(std::string_view data) : text(data) {}
  std::string_view text;
  bool plainTried = false;  // the fast reader of plain JSON has had its go
  bool lenient = false;
  std::string rewritten;  // the text with lone surrogate escapes replaced, when needed
};

struct DecodeOutcome {
  MaybeError error;
  bool keepTarget = false;  // false when the text is not valid JSON: nothing may be set
  bool retry = false;       // decode again from the start with the updated attempt
};

DecodeOutcome decode(DecodeAttempt& attempt, void* target, const JsonType& type);

}  // namespace json_detail

template <class T>
inline constexpr const JsonType& jsonTypeOf = json_detail::typeOf<T>;

// One field of a record: field<&jsonOrder::Id>("id"), or with omitEmpty as second argument.
template <auto Member>
JsonFieldOf<typename json_detail::MemberTraits<decltype(Member)>::record> field(
    std::string_view key) {
  using Traits = json_detail::MemberTraits<decltype(Member)>;
  return {JsonField{key, false, &json_detail::typeOf<typename Traits::member>,
                    &json_detail::memberAccess<Member>}};
}

template <auto Member>
JsonFieldOf<typename json_detail::MemberTraits<decltype(Member)>::record> field(
    std::string_view key, OmitEmptyTag) {
  auto entry = field<Member>(key);
  entry.field.omitEmpty = true;
  return entry;
}

// Decodes one JSON text into target. Text that is not valid JSON leaves target untouched and
// gives Go's syntax error; a value of the wrong kind is skipped while every other value is
// still set, and the first such error is returned. A key given twice takes its later value
// whole: a later list, object or map is decoded afresh, never merged into the earlier one (a
// later null or a value of the wrong kind leaves the earlier one). A map entry whose value is
// null or of the wrong kind is left out of the map (or keeps its earlier value).
template <class T>
MaybeError jsonUnmarshal(std::string_view data, T& target) {
  json_detail::DecodeAttempt attempt(data);
  while (true) {
    T scratch = target;
    json_detail::DecodeOutcome outcome = json_detail::decode(attempt, &scratch, jsonTypeOf<T>);
    if (outcome.retry) continue;
    if (outcome.keepTarget) target = std::move(scratch);
    return std::move(outcome.error);
  }
}

// Go's syntax error for a text that is not one valid JSON value, or nothing when it is.
std::optional<std::string> jsonSyntaxError(std::string_view data);

}  // namespace forgeloom
