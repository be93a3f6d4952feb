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
// The reader is four pieces, one file each: the plain reader (json_plain_reader.*) reads the
// JSON chain programs print, Boost's parser (driven from json_read.cpp) everything else, both
// into the binder (json_binder.*); json_surrogates.* repairs what only Go accepts, and
// json_syntax_error.cpp gives Go's words for text that is not JSON. This header holds only the
// small per-type pieces.

#include <concepts>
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

// decidedText: a value read from a JSON string and decided from its text as it is read (see
// JsonText), so that only what the text means is kept.
enum class JsonKind {
  text,
  decidedText,
  int64,
  plainInt,
  uint64,
  float64,
  boolean,
  record,
  list,
  map
};

struct JsonRecordInfo;

// How values of one C++ type are reached. Scalars are identified by kind alone; records,
// lists and free-form objects carry the operations the binder needs.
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
  // List: as listSlot, but an element appended is the last one of spare (a list of the same
  // type), taken from it and given a default value again by a fresh one moved over it, so that
  // its text keeps the memory it holds; a default element when spare is empty.
  void* (*listSpareSlot)(void* list, std::size_t index, void* spare) = nullptr;
  void (*listTruncate)(void* list, std::size_t size) = nullptr;
  // Map: stores a fresh default value under key and gives it (Go decodes each value anew).
  void* (*mapFreshValue)(void* map, std::string&& key) = nullptr;
  // List: reserves room for as many elements as take up a quarter more than textBytes in
  // memory. A list can hold no more elements than its text has bytes, so this never reserves
  // much more memory than the text's size, and a listing of records up to a quarter larger in
  // memory than in text fits at once (the reservation's pages are only touched as it fills).
  void (*listReserve)(void* list, std::size_t textBytes) = nullptr;
  // Record, list or map: back to its empty value, so that a key given again is decoded afresh.
  void (*reset)(void* value) = nullptr;
  // Decided text: sets the value from the text read.
  void (*decideText)(void* value, std::string_view text) = nullptr;
};

struct JsonField {
  std::string_view key;
  const JsonType* type = nullptr;
  void* (*member)(void* record) = nullptr;
  // A value of another kind than declared is skipped as an undeclared key's value would be,
  // without an error (see ignoringOtherKinds).
  bool otherKindsIgnored = false;
};

struct JsonRecordInfo {
  std::string_view name;  // the record's type name, "jsonOrder"
  std::vector<JsonField> fields;
};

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

// A type read from a JSON string and decided from its text as it is read, declared by
// specialising JsonText with `static T decide(std::string_view text)`. Go's errors name it
// "string", as the text it is read from; a null leaves it as it is.
template <class T>
struct JsonText;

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
  static constexpr JsonType value{JsonKind::text, [] { return named("string"); }};
};
template <>
struct TypeFor<std::int64_t> {
  static constexpr JsonType value{JsonKind::int64, [] { return named("int64"); }};
};
template <>
struct TypeFor<int> {
  static constexpr JsonType value{JsonKind::plainInt, [] { return named("int"); }};
};
template <>
struct TypeFor<std::uint64_t> {
  static constexpr JsonType value{JsonKind::uint64, [] { return named("uint64"); }};
};
template <>
struct TypeFor<double> {
  static constexpr JsonType value{JsonKind::float64, [] { return named("float64"); }};
};
template <>
struct TypeFor<bool> {
  static constexpr JsonType value{JsonKind::boolean, [] { return named("bool"); }};
};

template <class T>
requires requires(std::string_view text) {
  { JsonText<T>::decide(text) } -> std::same_as<T>;
}
struct TypeFor<T> {
  static void decide(void* value, std::string_view text) {
    *static_cast<T*>(value) = JsonText<T>::decide(text);
  }
  static constexpr JsonType value{.kind = JsonKind::decidedText,
                                  .goName = [] { return named("string"); },
                                  .decideText = &decide};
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
  static constexpr JsonType value{
      .kind = JsonKind::record, .goName = &goName, .record = &record, .reset = &resetValue<T>};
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
  static void* spareSlot(void* list, std::size_t index, void* spare) {
    List& items = *static_cast<List*>(list);
    List& spares = *static_cast<List*>(spare);
    if (index < items.size() || spares.empty()) return slot(list, index);
    E& taken = items.emplace_back(std::move(spares.back()));
    spares.pop_back();
    taken = E{};
    return &taken;
  }
  static void truncate(void* list, std::size_t size) {
    List& items = *static_cast<List*>(list);
    if (size < items.size())
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(size), items.end());
  }
  static void reserve(void* list, std::size_t textBytes) {
    static_cast<List*>(list)->reserve((textBytes + textBytes / 4) / sizeof(E));
  }
  static constexpr JsonType value{.kind = JsonKind::list,
                                  .goName = &goName,
                                  .element = &typeOf<E>,
                                  .listSlot = &slot,
                                  .listSpareSlot = &spareSlot,
                                  .listTruncate = &truncate,
                                  .listReserve = &reserve,
                                  .reset = &resetValue<List>};
};

// A free-form object: keys of text, or of a type made from their text.
template <class K, class V>
requires std::constructible_from<K, std::string&&>
struct TypeFor<std::map<K, V>> {
  using Map = std::map<K, V>;
  static std::string goName() { return "map[string]" + typeOf<V>.goName(); }
  static void* freshValue(void* map, std::string&& key) {
    V& value = static_cast<Map*>(map)->insert_or_assign(K(std::move(key)), V{}).first->second;
    return &value;
  }
  static constexpr JsonType value{.kind = JsonKind::map,
                                  .goName = &goName,
                                  .element = &typeOf<V>,
                                  .mapFreshValue = &freshValue,
                                  .reset = &resetValue<Map>};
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

// Go's decoder refuses deeper nesting than this.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// One decoding pass. The first pass is strict and fast; text that only it refuses (invalid
// UTF-8, lone surrogate escapes) is decoded once more from the start in a lenient pass.
struct DecodeAttempt {
  explicit DecodeAttempt(std::string_view data) : text(data) {}
  std::string_view text;
  bool plainTried = false;  // the fast reader of plain JSON has had its go
  bool lenient = false;
  std::string rewritten;  // the text with lone surrogate escapes replaced, when needed
  // A list whose elements the document's first list of the same type takes to recycle.
  void* spareList = nullptr;
  const JsonType* spareType = nullptr;
};

struct DecodeOutcome {
  MaybeError error;
  bool keepTarget = false;  // false when the text is not valid JSON: nothing may be set
  bool retry = false;       // decode again from the start with the updated attempt
};

DecodeOutcome decode(DecodeAttempt& attempt, void* target, const JsonType& type);

// Decodes into a copy of target, again from the start while the attempt asks for it, and keeps
// the copy unless the text is not JSON.
template <class T>
MaybeError decodeInto(DecodeAttempt& attempt, T& target) {
  while (true) {
    T scratch = target;
    DecodeOutcome outcome = decode(attempt, &scratch, typeOf<T>);
    if (outcome.retry) continue;
    if (outcome.keepTarget) target = std::move(scratch);
    return std::move(outcome.error);
  }
}

}  // namespace json_detail

template <class T>
inline constexpr const JsonType& jsonTypeOf = json_detail::typeOf<T>;

// One field of a record: field<&jsonOrder::Id>("id").
template <auto Member>
JsonFieldOf<typename json_detail::MemberTraits<decltype(Member)>::record> field(
    std::string_view key) {
  using Traits = json_detail::MemberTraits<decltype(Member)>;
  return {JsonField{key, &json_detail::typeOf<typename Traits::member>,
                    &json_detail::memberAccess<Member>}};
}

// A field that only a value of its own kind fills: a value of any other kind is skipped without
// an error, as if its key were not declared. For a key that a format adds beside the declared
// ones, where a reader that does not know the key must still read the rest:
// ignoringOtherKinds(field<&ListingPage::Pagination>("pagination")).
template <class Record>
JsonFieldOf<Record> ignoringOtherKinds(JsonFieldOf<Record> of) {
  of.field.otherKindsIgnored = true;
  return of;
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
  return json_detail::decodeInto(attempt, target);
}

// As above, the text's first list of E taking its new elements from the back of spare: a reader
// that decodes documents of about the same shape again and again (a listing read every few
// seconds, in pages) keeps the elements and the memory of their text instead of allocating and
// freeing them each time. What is set is exactly what a decoding into a fresh list sets; spare
// keeps the elements the list did not take, for the next text.
template <class T, class E>
MaybeError jsonUnmarshal(std::string_view data, T& target, std::vector<E>& spare) {
  json_detail::DecodeAttempt attempt(data);
  attempt.spareList = &spare;
  attempt.spareType = &jsonTypeOf<std::vector<E>>;
  return json_detail::decodeInto(attempt, target);
}

// Go's syntax error for a text that is not one valid JSON value, or nothing when it is.
std::optional<std::string> jsonSyntaxError(std::string_view data);

// The first JSON value of a text, read as a stream decoder reads it: where its text ends, or
// Go's syntax error when it is not one complete value ("unexpected end of JSON input" when the
// text stops inside it or holds none). Whatever follows the value is not read.
struct JsonValueSpan {
  std::size_t end = 0;
  std::optional<std::string> error;
};
JsonValueSpan firstJsonValue(std::string_view data);

}  // namespace forgeloom
