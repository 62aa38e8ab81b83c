#pragma once

// The app's object store over SQLite: a container on one file, contexts with their own
// connection, records owned by one context, fetch descriptors, change tracking, saves in
// one transaction, and a "store saved" notice on the main thread.
//
// Callers never write SQL: conditions name an attribute and bind a value; the SQL text is
// made here from the schema's own names.

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "Korvani/Store/SQLite.h"
#include "KorvaniKit/Foundation/Instant.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Runtime/MainExecutor.h"
#include "KorvaniKit/Foundation/UUID.h"

namespace korvani {

class ModelContext;
class ModelContainer;
class PersistentModel;

// ---- identity ----

// A stored record's identity: its record type and its row. A record that is inserted but
// not saved yet has a temporary (negative) row until its first save.
struct PersistentIdentifier {
  std::string_view entityName;  // points at the schema's static name
  std::int64_t rowID = 0;

  bool isTemporary() const { return rowID <= 0; }
  // "Job/42", for logs.
  std::string description() const;

  friend bool operator==(const PersistentIdentifier& a, const PersistentIdentifier& b) {
    return a.rowID == b.rowID && a.entityName == b.entityName;
  }
  friend std::strong_ordering operator<=>(const PersistentIdentifier& a, const PersistentIdentifier& b) {
    if (auto c = a.entityName.compare(b.entityName); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.rowID <=> b.rowID;
  }
};

}  // namespace korvani

// Of the name, only its length and first letter are hashed, which already tell the store's
// record types apart: a context hashes an identifier for every record it registers, saves
// or lets go, and hashing the whole name cost more than the rest.
template <>
struct std::hash<korvani::PersistentIdentifier> {
  std::size_t operator()(const korvani::PersistentIdentifier& id) const noexcept {
    const auto& name = id.entityName;
    const std::size_t type = name.empty() ? 0 : (name.size() << 8 | static_cast<unsigned char>(name[0]));
    return (static_cast<std::size_t>(id.rowID) * 0x9E3779B97F4A7C15ull) ^ type;
  }
};

namespace korvani {

// ---- values, conditions, sorting ----

// The value of one attribute as conditions and sorting see it. Lists and other
// JSON-coded attributes have none (monostate), as has an absent optional.
using StoreValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, Instant, UUID>;

enum class Comparison { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual, isNull, isNotNull, oneOf };

// One condition on an attribute (or on the to-one relationship of a record, tested for
// presence). Every condition of a fetch must hold.
struct Condition {
  std::string attribute;
  Comparison comparison = Comparison::equal;
  StoreValue value;
  // The values of `oneOf`: the attribute equals one of them (an absent value equals none).
  std::vector<StoreValue> choices = {};
  // False keeps the store from narrowing the rows by an index on this attribute: each
  // row is tested instead. For a bound that holds for most rows, where walking the index
  // for it would cost more than reading the rows in the order asked for.
  bool narrowsByIndex = true;

  Condition testedPerRow() const {
    Condition copy = *this;
    copy.narrowsByIndex = false;
    return copy;
  }
};

// Builds conditions: `Attribute("status") != "skipped"`, `Attribute("score").isNotNull()`.
struct Attribute {
  std::string name;
  explicit Attribute(std::string attribute) : name(std::move(attribute)) {}

  Condition operator==(StoreValue v) const { return {name, Comparison::equal, std::move(v)}; }
  Condition operator!=(StoreValue v) const { return {name, Comparison::notEqual, std::move(v)}; }
  Condition operator<(StoreValue v) const { return {name, Comparison::less, std::move(v)}; }
  Condition operator<=(StoreValue v) const { return {name, Comparison::lessOrEqual, std::move(v)}; }
  Condition operator>(StoreValue v) const { return {name, Comparison::greater, std::move(v)}; }
  Condition operator>=(StoreValue v) const { return {name, Comparison::greaterOrEqual, std::move(v)}; }
  Condition operator==(const char* v) const { return *this == StoreValue(std::string(v)); }
  Condition operator!=(const char* v) const { return *this != StoreValue(std::string(v)); }
  Condition isNull() const { return {name, Comparison::isNull, {}}; }
  Condition isNotNull() const { return {name, Comparison::isNotNull, {}}; }
  Condition isOneOf(std::vector<StoreValue> values) const { return {name, Comparison::oneOf, {}, std::move(values)}; }
};

enum class SortOrder { forward, reverse };

struct SortDescriptor {
  std::string attribute;
  SortOrder order = SortOrder::forward;
  // Set for a text attribute ordered as the match list orders names (TextSortKeys of this
  // locale: the language's order, case ignored) rather than by its bytes. Absent text
  // comes first, as in any forward order.
  std::optional<std::string> textLocale;

  SortDescriptor(std::string name, SortOrder sortOrder = SortOrder::forward)
      : attribute(std::move(name)), order(sortOrder) {}

  static SortDescriptor byText(std::string name, std::string localeName, SortOrder sortOrder = SortOrder::forward) {
    SortDescriptor sort(std::move(name), sortOrder);
    sort.textLocale = std::move(localeName);
    return sort;
  }
};

// What to fetch: conditions (all must hold), sort keys, a limit, and an optional
// in-memory filter over the records that pass the conditions (applied before the limit).
template <typename T>
struct FetchDescriptor {
  std::vector<Condition> predicate;
  std::vector<SortDescriptor> sortBy;
  std::optional<std::int64_t> fetchLimit;
  std::function<bool(const T&)> filter;

  FetchDescriptor() = default;
  FetchDescriptor(std::vector<Condition> conditions, std::vector<SortDescriptor> sort = {},
                  std::optional<std::int64_t> limit = std::nullopt, std::function<bool(const T&)> keep = {})
      : predicate(std::move(conditions)), sortBy(std::move(sort)), fetchLimit(limit), filter(std::move(keep)) {}
};

// ---- fetching named attributes ----

// The child record type of a parent type (`using ChildModel = Score;` in Job), or void.
template <typename T>
struct ChildModelOf {
  using type = void;
};
template <typename T>
  requires requires { typename T::ChildModel; }
struct ChildModelOf<T> {
  using type = typename T::ChildModel;
};

template <typename T>
struct ChildValuesOf {
  using type = typename ChildModelOf<T>::type::Values;
};
template <typename T>
  requires std::is_void_v<typename ChildModelOf<T>::type>
struct ChildValuesOf<T> {
  using type = std::monostate;
};

// The named attributes of one stored record, read as plain values without making a record:
// nothing stays in the context, and the values may cross threads. Attributes that were not
// named keep the defaults of `Values`.
template <typename T>
struct FetchedAttributes {
  PersistentIdentifier id;
  typename T::Values values;
  // The linked child's named attributes. Read only when the fetch names the relationship
  // ("score") or one of the child's attributes ("score.overall"); empty when the record has
  // no child or none was asked for.
  std::optional<typename ChildValuesOf<T>::type> child;
};

// Which columns an attribute fetch reads: indexes into the record type's columns and into
// its child's columns.
struct AttributePlan {
  std::vector<std::size_t> columns;
  bool child = false;
  std::vector<std::size_t> childColumns;
};

// One row of an attribute read, lent to a visitor: each value by the position of its
// attribute in the fetch's list, decoded as the column is coded. Texts are views into the
// statement, valid until the visitor returns, so a caller that keeps rows in a form of its
// own copies each text once.
class AttributeRow {
 public:
  AttributeRow(const sqlite::Statement& statement, const std::vector<int>& columns, int childColumn)
      : statement_(statement), columns_(columns), childColumn_(childColumn) {}

  std::int64_t rowID() const { return statement_.integer(0); }
  // Whether the record has the linked child whose attributes the fetch named.
  bool hasChild() const { return childColumn_ > 0 && !statement_.isNull(childColumn_); }
  bool isNull(std::size_t attribute) const { return statement_.isNull(columns_[attribute]); }
  std::string_view text(std::size_t attribute) const { return statement_.textView(columns_[attribute]); }
  // A value of another column type (`bool`, `Instant`, `std::optional<Instant>`, …).
  template <typename V>
  V value(std::size_t attribute) const;

 private:
  const sqlite::Statement& statement_;
  const std::vector<int>& columns_;
  int childColumn_;
};

// ---- schema ----

struct ColumnDescription {
  std::string_view name;
  std::string_view declaration;  // SQL type and default, program-made
  bool unique = false;
  // Kept in the record type's text table rather than its own row, so scans of the row stay
  // off long texts. Never unique.
  bool detached = false;
};

// One record type. A record type may own one child record through a to-one link with
// cascade delete (the child's row keeps the parent's row id in `parentColumn`).
struct EntityDescription {
  std::string_view name;
  std::vector<ColumnDescription> columns;
  // Child side: the column naming the parent row, and the parent's record type.
  std::string_view parentColumn;
  std::string_view parentEntity;
  // Parent side: the relationship's name (a condition may test it for presence) and the
  // child's record type. The child is loaded with every fetch of the parent.
  std::string_view childRelationship;
  std::string_view childEntity;
  // Program-made index statements over this entity's table.
  std::vector<std::string_view> indexes;
  // The table of the detached columns (one row per record, same id, deleted with it); empty
  // when the record type has none. Only parent and plain record types may have one.
  std::string_view textTable;
  // Makes an empty record of this type for a fetched row to fill.
  std::shared_ptr<PersistentModel> (*make)() = nullptr;

  std::optional<std::size_t> columnIndex(std::string_view attribute) const;
  bool hasDetachedColumns() const { return !textTable.empty(); }
};

// Brings a store file of version `from` to version `from + 1`. It runs inside the open's
// transaction, after every table and index of the current schema has been created when
// missing, so it only moves what is stored.
struct Migration {
  int from = 0;
  void (*run)(sqlite::Connection& db) = nullptr;
};

// The store's record types in order (parents before their children), its version and the
// steps that bring older files up to it.
struct Schema {
  int version = 1;
  std::vector<const EntityDescription*> entities;
  std::vector<Migration> migrations;

  const EntityDescription* entity(std::string_view name) const;
  std::size_t order(std::string_view name) const;
};

// ---- column coding ----

namespace store {

using Nanoseconds = std::chrono::nanoseconds;

inline std::int64_t encodeInstant(Instant value) {
  return std::chrono::duration_cast<Nanoseconds>(value.time_since_epoch()).count();
}
inline Instant decodeInstant(std::int64_t value) {
  return Instant(std::chrono::duration_cast<Instant::duration>(Nanoseconds(value)));
}

[[noreturn]] void unreadableColumn(std::string_view what, std::string_view detail);

// A value with a JSON form of its own: `static T decode(const Json&)` and either
// `encode()` or `toJson()`.
template <typename T>
concept JsonCodable = requires(const json::Json& j) {
  { T::decode(j) } -> std::same_as<T>;
} && (requires(const T& value) { value.encode(); } || requires(const T& value) { value.toJson(); });

// The value's own JSON; an ordered form keeps its key order in the stored text.
template <JsonCodable T>
json::OrderedJson encodeJson(const T& value) {
  if constexpr (requires { value.encode(); }) {
    return value.encode();
  } else {
    return value.toJson();
  }
}

template <typename T>
struct ColumnTraits;

// `bind` writes a record's own value, held by the record while the statement runs: texts
// kept as they are in the record are lent to the statement, never copied.
template <>
struct ColumnTraits<std::string> {
  static constexpr std::string_view declaration = "TEXT NOT NULL DEFAULT ''";
  static void bind(sqlite::Statement& s, int i, const std::string& v) { s.bindBorrowed(i, v); }
  static void read(const sqlite::Statement& s, int c, std::string& v) { v.assign(s.textView(c)); }
  static StoreValue value(const std::string& v) { return v; }
};

template <>
struct ColumnTraits<std::optional<std::string>> {
  static constexpr std::string_view declaration = "TEXT";
  static void bind(sqlite::Statement& s, int i, const std::optional<std::string>& v) {
    if (v) s.bindBorrowed(i, *v); else s.bindNull(i);
  }
  static void read(const sqlite::Statement& s, int c, std::optional<std::string>& v) {
    if (s.isNull(c)) {
      v.reset();
    } else if (v) {
      v->assign(s.textView(c));  // a reused value keeps its storage
    } else {
      v.emplace(s.textView(c));
    }
  }
  static StoreValue value(const std::optional<std::string>& v) { return v ? StoreValue(*v) : StoreValue(); }
};

template <>
struct ColumnTraits<std::int64_t> {
  static constexpr std::string_view declaration = "INTEGER NOT NULL DEFAULT 0";
  static void bind(sqlite::Statement& s, int i, std::int64_t v) { s.bind(i, v); }
  static void read(const sqlite::Statement& s, int c, std::int64_t& v) { v = s.integer(c); }
  static StoreValue value(std::int64_t v) { return v; }
};

template <>
struct ColumnTraits<bool> {
  static constexpr std::string_view declaration = "INTEGER NOT NULL DEFAULT 0";
  static void bind(sqlite::Statement& s, int i, bool v) { s.bind(i, std::int64_t(v ? 1 : 0)); }
  static void read(const sqlite::Statement& s, int c, bool& v) { v = s.integer(c) != 0; }
  static StoreValue value(bool v) { return v; }
};

template <>
struct ColumnTraits<double> {
  static constexpr std::string_view declaration = "REAL NOT NULL DEFAULT 0";
  static void bind(sqlite::Statement& s, int i, double v) { s.bind(i, v); }
  static void read(const sqlite::Statement& s, int c, double& v) { v = s.real(c); }
  static StoreValue value(double v) { return v; }
};

// Instants are stored as integer nanoseconds since 1970, so they sort as numbers and
// read back exactly as written.
template <>
struct ColumnTraits<Instant> {
  static constexpr std::string_view declaration = "INTEGER NOT NULL DEFAULT 0";
  static void bind(sqlite::Statement& s, int i, Instant v) { s.bind(i, encodeInstant(v)); }
  static void read(const sqlite::Statement& s, int c, Instant& v) { v = decodeInstant(s.integer(c)); }
  static StoreValue value(Instant v) { return v; }
};

template <>
struct ColumnTraits<std::optional<Instant>> {
  static constexpr std::string_view declaration = "INTEGER";
  static void bind(sqlite::Statement& s, int i, const std::optional<Instant>& v) {
    if (v) s.bind(i, encodeInstant(*v)); else s.bindNull(i);
  }
  static void read(const sqlite::Statement& s, int c, std::optional<Instant>& v) {
    if (s.isNull(c)) v.reset(); else v = decodeInstant(s.integer(c));
  }
  static StoreValue value(const std::optional<Instant>& v) { return v ? StoreValue(*v) : StoreValue(); }
};

template <>
struct ColumnTraits<UUID> {
  static constexpr std::string_view declaration = "TEXT NOT NULL DEFAULT ''";
  static void bind(sqlite::Statement& s, int i, const UUID& v) { s.bind(i, std::string_view(v.string())); }
  static void read(const sqlite::Statement& s, int c, UUID& v) {
    auto parsed = UUID::parse(s.textView(c));
    if (!parsed) unreadableColumn("a UUID", s.textView(c));
    v = *parsed;
  }
  static StoreValue value(const UUID& v) { return v; }
};

template <>
struct ColumnTraits<std::optional<UUID>> {
  static constexpr std::string_view declaration = "TEXT";
  static void bind(sqlite::Statement& s, int i, const std::optional<UUID>& v) {
    if (v) s.bind(i, std::string_view(v->string())); else s.bindNull(i);
  }
  static void read(const sqlite::Statement& s, int c, std::optional<UUID>& v) {
    if (s.isNull(c)) { v.reset(); return; }
    auto parsed = UUID::parse(s.textView(c));
    if (!parsed) unreadableColumn("a UUID", s.textView(c));
    v = *parsed;
  }
  static StoreValue value(const std::optional<UUID>& v) { return v ? StoreValue(*v) : StoreValue(); }
};

// JSON-coded attributes: a JSON text column in the value's own JSON form.
template <typename T>
struct JsonColumn {
  static constexpr std::string_view declaration = "TEXT NOT NULL DEFAULT '[]'";
  static void bind(sqlite::Statement& s, int i, const T& v) { s.bind(i, std::string_view(ColumnTraits<T>::toJson(v).dump())); }
  static void read(const sqlite::Statement& s, int c, T& v) {
    try {
      v = ColumnTraits<T>::fromJson(json::parse(s.textView(c)));
    } catch (const json::DecodingError& error) {
      unreadableColumn("a JSON value", error.what());
    } catch (const json::Json::exception& error) {
      unreadableColumn("a JSON value", error.what());
    }
  }
  static StoreValue value(const T&) { return {}; }
};

// The JSON text of a list of strings written straight out when every string is plain
// printable ASCII without quotes or backslashes (scores' strengths and gaps, terms): the
// same text the JSON library makes, without building a document first. Anything else
// goes through the library, which escapes and checks the UTF-8. Empty when not plain.
std::string plainStringListJson(const std::vector<std::string>& values);

template <>
struct ColumnTraits<std::vector<std::string>> : JsonColumn<std::vector<std::string>> {
  static void bind(sqlite::Statement& s, int i, const std::vector<std::string>& v) {
    if (auto plain = plainStringListJson(v); !plain.empty()) {
      s.bind(i, std::string_view(plain));
    } else {
      JsonColumn::bind(s, i, v);
    }
  }
  static json::Json toJson(const std::vector<std::string>& v) { return json::Json(v); }
  static std::vector<std::string> fromJson(const json::Json& j) {
    return json::decodeValue<std::vector<std::string>>(j, "");
  }
};

template <JsonCodable E>
struct ColumnTraits<std::vector<E>> : JsonColumn<std::vector<E>> {
  static json::OrderedJson toJson(const std::vector<E>& v) {
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& e : v) out.push_back(encodeJson(e));
    return out;
  }
  static std::vector<E> fromJson(const json::Json& j) { return json::decodeValue<std::vector<E>>(j, ""); }
};

// A value with a JSON form of its own, or none: its JSON text, or NULL.
template <JsonCodable E>
struct ColumnTraits<std::optional<E>> {
  static constexpr std::string_view declaration = "TEXT";
  static void bind(sqlite::Statement& s, int i, const std::optional<E>& v) {
    if (v) s.bind(i, std::string_view(encodeJson(*v).dump())); else s.bindNull(i);
  }
  static void read(const sqlite::Statement& s, int c, std::optional<E>& v) {
    if (s.isNull(c)) {
      v.reset();
      return;
    }
    try {
      v = E::decode(json::parse(s.textView(c)));
    } catch (const json::DecodingError& error) {
      unreadableColumn("a JSON value", error.what());
    } catch (const json::Json::exception& error) {
      unreadableColumn("a JSON value", error.what());
    }
  }
  static StoreValue value(const std::optional<E>&) { return {}; }
};

// A map of instants: a JSON object whose values are seconds since 1970 (fractional).
template <>
struct ColumnTraits<std::map<std::string, Instant>> : JsonColumn<std::map<std::string, Instant>> {
  static constexpr std::string_view declaration = "TEXT NOT NULL DEFAULT '{}'";
  static json::Json toJson(const std::map<std::string, Instant>& v);
  static std::map<std::string, Instant> fromJson(const json::Json& j);
};

// Whether a value equals a condition's value, as `ColumnTraits<M>::value(v) == other`
// says, without making a StoreValue of it (a text would be copied for each comparison).
template <typename M>
bool equalsValue(const M& v, const StoreValue& other) {
  if constexpr (std::is_same_v<M, std::string>) {
    const auto* text = std::get_if<std::string>(&other);
    return text && *text == v;
  } else {
    return ColumnTraits<M>::value(v) == other;
  }
}

template <typename M>
struct MemberPointer;
template <typename C, typename M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

}  // namespace store

template <typename V>
V AttributeRow::value(std::size_t attribute) const {
  V out{};
  store::ColumnTraits<V>::read(statement_, columns_[attribute], out);
  return out;
}

// One attribute of a record whose stored values live in a `Values` struct.
template <typename Values>
struct Column {
  std::string_view name;
  std::string_view declaration;
  bool unique = false;
  void (*bind)(sqlite::Statement&, int, const Values&) = nullptr;
  void (*read)(const sqlite::Statement&, int, Values&) = nullptr;
  StoreValue (*value)(const Values&) = nullptr;
  bool detached = false;
  bool (*equals)(const Values&, const StoreValue&) = nullptr;
};

// `column<&Values::title>("title")`: the column of one member of a record's values.
template <auto Member>
auto column(std::string_view name, bool unique = false) {
  using Values = typename store::MemberPointer<decltype(Member)>::Class;
  using M = typename store::MemberPointer<decltype(Member)>::Type;
  using Traits = store::ColumnTraits<M>;
  return Column<Values>{
      name, Traits::declaration, unique,
      [](sqlite::Statement& s, int i, const Values& v) { Traits::bind(s, i, v.*Member); },
      [](const sqlite::Statement& s, int c, Values& v) { Traits::read(s, c, v.*Member); },
      [](const Values& v) -> StoreValue { return Traits::value(v.*Member); },
      false,
      [](const Values& v, const StoreValue& other) { return store::equalsValue(v.*Member, other); }};
}

// `detachedColumn<&JobValues::rawDescription>("rawDescription")`: a long text kept out of
// the record's row (see ColumnDescription::detached).
template <auto Member>
auto detachedColumn(std::string_view name) {
  auto c = column<Member>(name);
  c.detached = true;
  return c;
}

template <typename Values>
EntityDescription describeEntity(std::string_view name, const std::vector<Column<Values>>& columns) {
  EntityDescription entity;
  entity.name = name;
  for (const auto& c : columns) entity.columns.push_back({c.name, c.declaration, c.unique, c.detached});
  return entity;
}

// ---- records ----

// The base of every stored record. A record belongs to the context that inserted or
// fetched it and is used on that context's thread only. Equality and hashing of records
// follow `persistentModelID()`; within one context one row is one object.
class PersistentModel : public std::enable_shared_from_this<PersistentModel> {
 public:
  virtual ~PersistentModel() = default;
  PersistentModel(const PersistentModel&) = delete;
  PersistentModel& operator=(const PersistentModel&) = delete;

  const EntityDescription& entity() const { return *entity_; }

  PersistentIdentifier persistentModelID() const { return {entity().name, rowID_}; }
  ModelContext* modelContext() const { return context_; }
  bool isInserted() const { return inserted_; }
  bool isDeleted() const { return deleted_; }
  // Inserted, changed or deleted since the last save of its context.
  bool hasChanges() const { return inserted_ || changed_ || deleted_; }

  friend bool operator==(const PersistentModel& a, const PersistentModel& b) {
    return &a == &b || (a.rowID_ > 0 && a.persistentModelID() == b.persistentModelID());
  }

 protected:
  explicit PersistentModel(const EntityDescription& entity) : entity_(&entity) {}

  // Setters call this before they write, so the context tracks the change.
  void willChange();

  // The to-one link between a parent record and its child (a posting and its score).
  std::shared_ptr<PersistentModel> linkedChild() const { return child_; }
  std::shared_ptr<PersistentModel> linkedParent() const;  // may load the parent
  // Links `child` to this parent, unlinking both sides' previous partners.
  void linkChild(const std::shared_ptr<PersistentModel>& child);

 private:
  friend class ModelContext;

  // Binds the attributes kept in the record's own row, or those kept in its text table,
  // in column order from `firstIndex`; returns the next index. Texts are lent to the
  // statement (see ColumnTraits), so the record must stay unchanged until it is reset.
  virtual int bindColumns(sqlite::Statement& statement, int firstIndex, bool detached) const = 0;
  virtual void readAttributes(const sqlite::Statement& statement, int firstColumn) = 0;
  virtual StoreValue attributeValue(std::size_t column) const = 0;
  virtual bool attributeEquals(std::size_t column, const StoreValue& value) const = 0;
  // Whether a unique attribute differs from its saved value.
  virtual bool uniqueValueChanged() const = 0;
  virtual void keepSavedValues() = 0;
  virtual void restoreSavedValues() = 0;
  virtual void dropSavedValues() = 0;

  void keepSavedState();
  void restoreSavedState();
  // Whether the stored row's unique values or parent link are to move in the next save.
  bool movesStoredValues() const;

  // The record type's description, looked up once: saves and unique checks ask for it for
  // every pending record.
  const EntityDescription* entity_;
  ModelContext* context_ = nullptr;
  std::int64_t rowID_ = 0;
  bool inserted_ = false;
  bool changed_ = false;
  bool deleted_ = false;

  std::shared_ptr<PersistentModel> child_;
  std::weak_ptr<PersistentModel> parent_;
  std::int64_t parentRow_ = 0;  // the parent's row when the parent is not loaded yet

  struct SavedLinks {
    std::shared_ptr<PersistentModel> child;
    std::weak_ptr<PersistentModel> parent;
    std::int64_t parentRow = 0;
  };
  std::optional<SavedLinks> savedLinks_;
};

// The typed base of a record: `Derived` gives `static const std::vector<Column<V>>&
// columns()` and `static const EntityDescription& entityDescription()`.
template <typename Derived, typename V>
class Model : public PersistentModel {
 public:
  using Values = V;

 protected:
  Model() : PersistentModel(Derived::entityDescription()) {}

  template <typename M, typename A>
  void set(M V::*member, A&& value) {
    if (values_.*member == value) return;
    willChange();
    values_.*member = std::forward<A>(value);
  }

  V values_;

 private:
  int bindColumns(sqlite::Statement& statement, int firstIndex, bool detached) const override {
    int index = firstIndex;
    for (const auto& c : Derived::columns()) {
      if (c.detached == detached) c.bind(statement, index++, values_);
    }
    return index;
  }
  void readAttributes(const sqlite::Statement& statement, int firstColumn) override {
    int index = firstColumn;
    for (const auto& c : Derived::columns()) c.read(statement, index++, values_);
  }
  StoreValue attributeValue(std::size_t column) const override { return Derived::columns()[column].value(values_); }
  bool attributeEquals(std::size_t column, const StoreValue& value) const override {
    return Derived::columns()[column].equals(values_, value);
  }
  bool uniqueValueChanged() const override {
    if (!saved_) return false;
    for (const auto& c : Derived::columns()) {
      if (c.unique && !c.equals(*saved_, c.value(values_))) return true;
    }
    return false;
  }
  void keepSavedValues() override { saved_ = std::make_unique<V>(values_); }
  void restoreSavedValues() override {
    if (saved_) values_ = std::move(*saved_);
    saved_.reset();
  }
  void dropSavedValues() override { saved_.reset(); }

  std::unique_ptr<V> saved_;
};

// ---- notices ----

// Posted to the main thread after every successful save of any context on the container.
struct StoreSaved {
  std::set<std::string_view> entities;  // record types that were inserted, changed or deleted
  // By record type, the rows written (inserted, changed or deleted), so an observer can
  // read again only those; for a record kept under a parent (a posting's score), the
  // parent's row is noted under the parent's type as well.
  std::map<std::string_view, std::vector<std::int64_t>> rows;
};

// Keeps a save observer registered; dropping it (on the main thread) removes it.
class SaveObservation {
 public:
  SaveObservation() = default;
  SaveObservation(std::weak_ptr<struct StoreCore> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
  SaveObservation(SaveObservation&& other) noexcept { *this = std::move(other); }
  SaveObservation& operator=(SaveObservation&& other) noexcept;
  ~SaveObservation() { cancel(); }
  void cancel();

 private:
  std::weak_ptr<struct StoreCore> core_;
  std::uint64_t id_ = 0;
};

// What the container and its contexts share: the file, the schema and the notices.
struct StoreCore {
  std::filesystem::path path;
  Schema schema;
  std::shared_ptr<MainExecutor> mainExecutor;
  std::weak_ptr<StoreCore> self;

  // Held shared by every save of this process while it commits, and exclusively while
  // connections begin reads that must see one and the same store (ConsistentReads).
  std::shared_mutex commits;

  std::mutex mutex;
  std::uint64_t nextObserver = 1;
  std::map<std::uint64_t, std::function<void(const StoreSaved&)>> observers;

  void postSaved(StoreSaved notice);
};

// ---- context ----

// A unit of work on the store with its own SQLite connection. Fetches return the
// context's own objects; changes stay in memory until `save()`.
class ModelContext {
 public:
  explicit ModelContext(const ModelContainer& container);
  explicit ModelContext(std::shared_ptr<StoreCore> core);
  ~ModelContext();
  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  // Fetches the records that meet the descriptor, with this context's pending changes
  // taken into account (inserted records included, deleted ones left out).
  template <typename T>
  std::vector<std::shared_ptr<T>> fetch(const FetchDescriptor<T>& descriptor = {}) {
    Filter filter;
    if (descriptor.filter) {
      filter = [&descriptor](const PersistentModel& m) { return descriptor.filter(static_cast<const T&>(m)); };
    }
    auto models = fetchModels(T::entityDescription(), descriptor.predicate, descriptor.sortBy, descriptor.fetchLimit,
                              filter);
    std::vector<std::shared_ptr<T>> out;
    out.reserve(models.size());
    for (auto& m : models) out.push_back(std::static_pointer_cast<T>(std::move(m)));
    return out;
  }

  template <typename T>
  std::int64_t fetchCount(const FetchDescriptor<T>& descriptor = {}) {
    if (descriptor.filter) return static_cast<std::int64_t>(fetch(descriptor).size());
    return countModels(T::entityDescription(), descriptor.predicate, descriptor.fetchLimit);
  }

  // Reads only the named attributes of the stored records that meet the descriptor, in its
  // order and up to its limit, as values. Attributes are the record type's own names, and
  // "<relationship>.<attribute>" for the linked child ("score.overall"); conditions and sort
  // keys may name child attributes the same way. It reads what is saved: this context's
  // unsaved changes play no part, and no record is made or kept. A descriptor with an
  // in-memory filter is refused (std::invalid_argument), as is an unknown attribute.
  template <typename T>
  std::vector<FetchedAttributes<T>> fetchAttributes(const FetchDescriptor<T>& descriptor,
                                                    const std::vector<std::string>& attributes) {
    std::vector<FetchedAttributes<T>> out;
    forEachAttributes<T>(descriptor, attributes, [&out](const FetchedAttributes<T>& row) { out.push_back(row); });
    return out;
  }

  // The same read, handed over one row at a time: `visit(FetchedAttributes<T>&)` runs for
  // each row in order. One value is reused for every row (its strings keep their storage),
  // so a caller that keeps rows in its own form never holds the whole result twice. `visit`
  // copies what it keeps, or moves it out: every named attribute is read afresh for the
  // next row.
  template <typename T, typename Visit>
  void forEachAttributes(const FetchDescriptor<T>& descriptor, const std::vector<std::string>& attributes,
                         Visit&& visit) {
    if (descriptor.filter) {
      throw std::invalid_argument("An attribute fetch cannot use an in-memory filter; name conditions instead.");
    }
    const auto& entity = T::entityDescription();
    const AttributePlan plan = planAttributes(entity, attributes);
    FetchedAttributes<T> fetched;
    // Looked up once, not once per row and column.
    const auto& columns = T::columns();
    const auto childColumns = [] {
      if constexpr (!std::is_void_v<typename ChildModelOf<T>::type>) return &ChildModelOf<T>::type::columns();
      else return nullptr;
    }();
    runAttributeQuery(entity, descriptor.predicate, descriptor.sortBy, descriptor.fetchLimit, plan,
                      [&](const sqlite::Statement& row) {
                        fetched.id = PersistentIdentifier{entity.name, row.integer(0)};
                        int column = 1;
                        for (const auto index : plan.columns) columns[index].read(row, column++, fetched.values);
                        if constexpr (!std::is_void_v<typename ChildModelOf<T>::type>) {
                          if (plan.child && !row.isNull(column)) {
                            auto& child = fetched.child ? *fetched.child : fetched.child.emplace();
                            ++column;
                            for (const auto index : plan.childColumns) (*childColumns)[index].read(row, column++, child);
                          } else {
                            fetched.child.reset();
                          }
                        }
                        visit(fetched);
                      });
  }

  // The same read with each row lent as an `AttributeRow` (values by the position of their
  // attribute in `attributes`): `visit(const AttributeRow&)` runs for each row in order.
  // Nothing is decoded that the visitor does not ask for, and no text is copied for it.
  template <typename T, typename Visit>
  void forEachAttributeRow(const FetchDescriptor<T>& descriptor, const std::vector<std::string>& attributes,
                           Visit&& visit) {
    if (descriptor.filter) {
      throw std::invalid_argument("An attribute fetch cannot use an in-memory filter; name conditions instead.");
    }
    const auto& entity = T::entityDescription();
    const AttributePlan plan = planAttributes(entity, attributes);
    // The statement's columns: the row id, the record's named columns, then (with a child)
    // the child's row id and its named columns, each group in the order of `attributes`.
    const int childColumn = plan.child ? 1 + static_cast<int>(plan.columns.size()) : 0;
    std::vector<int> columns(attributes.size());
    int own = 1;
    int child = childColumn + 1;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (entity.columnIndex(attributes[i])) {
        columns[i] = own++;
      } else if (attributes[i] == entity.childRelationship) {
        columns[i] = childColumn;
      } else {
        columns[i] = child++;
      }
    }
    runAttributeQuery(entity, descriptor.predicate, descriptor.sortBy, descriptor.fetchLimit, plan,
                      [&](const sqlite::Statement& statement) { visit(AttributeRow(statement, columns, childColumn)); });
  }

  // The record with this identifier, or nothing (also for another record type's id).
  template <typename T>
  std::shared_ptr<T> model(const PersistentIdentifier& id) {
    if (id.entityName != T::entityDescription().name) return nullptr;
    return std::static_pointer_cast<T>(modelWithID(T::entityDescription(), id.rowID));
  }

  // The record whose unique attribute holds `value`, or nothing.
  template <typename T>
  std::shared_ptr<T> fetchUnique(StoreValue value) {
    return std::static_pointer_cast<T>(uniqueModel(T::entityDescription(), std::move(value)));
  }

  // Registers a new record (and a new record linked to it). A record whose unique
  // attribute is already stored, or already inserted here, is refused (duplicateKey).
  void insert(const std::shared_ptr<PersistentModel>& model);
  // Marks a record deleted; a posting's score goes with it.
  void deleteModel(const std::shared_ptr<PersistentModel>& model);

  bool hasChanges() const { return !inserted_.empty() || !changed_.empty() || !deleted_.empty(); }
  // Writes every pending change in one transaction. On failure nothing is written and
  // every change stays pending; the StoreError says why.
  void save();
  // Drops pending inserts, restores changed records to their saved values and undoes deletes.
  void rollback();

  // Autosave: changes are saved about a second after the first unsaved change. Only for
  // a context used on the main thread of a container with a main executor.
  bool autosaveEnabled() const { return autosave_; }
  void setAutosaveEnabled(bool enabled);
  void setAutosaveDelay(std::chrono::milliseconds delay) { autosaveDelay_ = delay; }
  // Called on the main thread when an autosave fails; the changes stay pending.
  void setAutosaveFailureHandler(std::function<void(const StoreError&)> handler) {
    autosaveFailure_ = std::move(handler);
  }

  // Caps the pages this context's connection keeps in memory (SQLite's default is 2 MiB).
  // A context that reads long stretches once each gains nothing from more: a fresh
  // connection would only fill its cache with hundreds of newly allocated pages.
  void setPageCacheLimit(std::size_t kibibytes);

  const Schema& schema() const { return core_->schema; }
  const std::shared_ptr<StoreCore>& core() const { return core_; }

 private:
  friend class PersistentModel;
  friend class ModelContainer;
  friend class ConsistentReads;

  using Filter = std::function<bool(const PersistentModel&)>;

  std::vector<std::shared_ptr<PersistentModel>> fetchModels(const EntityDescription& entity,
                                                            const std::vector<Condition>& predicate,
                                                            const std::vector<SortDescriptor>& sortBy,
                                                            std::optional<std::int64_t> limit, const Filter& filter);
  std::int64_t countModels(const EntityDescription& entity, const std::vector<Condition>& predicate,
                           std::optional<std::int64_t> limit);
  std::shared_ptr<PersistentModel> modelWithID(const EntityDescription& entity, std::int64_t rowID);
  std::shared_ptr<PersistentModel> uniqueModel(const EntityDescription& entity, StoreValue value);

  AttributePlan planAttributes(const EntityDescription& entity, const std::vector<std::string>& attributes) const;
  void runAttributeQuery(const EntityDescription& entity, const std::vector<Condition>& predicate,
                         const std::vector<SortDescriptor>& sortBy, std::optional<std::int64_t> limit,
                         const AttributePlan& plan, const std::function<void(const sqlite::Statement&)>& row);

  struct Query;
  Query makeQuery(const EntityDescription& entity, const std::vector<Condition>& predicate,
                  const std::vector<SortDescriptor>& sortBy, std::optional<std::int64_t> limit);
  std::vector<std::shared_ptr<PersistentModel>> runQuery(const EntityDescription& entity, const Query& query);
  std::shared_ptr<PersistentModel> materialize(const EntityDescription& entity, const sqlite::Statement& row,
                                               int firstColumn);
  bool matches(const PersistentModel& model, const std::vector<Condition>& predicate) const;
  // Sorts records as the SQL of the same sort keys orders their rows.
  void sortModels(std::vector<std::shared_ptr<PersistentModel>>& models,
                  const std::vector<SortDescriptor>& sortBy) const;
  StoreValue valueOf(const PersistentModel& model, std::string_view attribute) const;

  // One write statement of a record type: its SQL, and once used, the connection's
  // prepared statement, kept ready (reset) between uses.
  struct WriteStatement {
    std::string sql;
    sqlite::Statement* prepared = nullptr;
  };
  // The statements that write one record type, made once per context: a run saves
  // thousands of records, and spelling each statement out again, or finding it by its
  // text, cost more than binding its values.
  struct EntityWrites {
    WriteStatement insert;
    WriteStatement update;
    WriteStatement deleteRow;
    // Frees the row's unique values and parent link for the rest of a save; no SQL for a
    // record type with neither.
    WriteStatement vacate;
    WriteStatement detachedUpsert;  // no SQL without detached columns
    WriteStatement deleteDetached;
    std::vector<WriteStatement> uniqueLookups;  // by column; no SQL for columns not unique
  };
  EntityWrites& writesOf(const EntityDescription& entity);
  sqlite::Statement& ready(WriteStatement& statement);

  void writeDetached(const PersistentModel& model, std::int64_t row);
  void noteChanged(PersistentModel& model);
  void scheduleAutosave();
  void checkUnique(const PersistentModel& model);
  void detach(PersistentModel& model);
  std::shared_ptr<PersistentModel> registered(const PersistentIdentifier& id);
  void releaseUnused();

  sqlite::Connection& connection();

  std::shared_ptr<StoreCore> core_;
  std::unique_ptr<sqlite::Connection> connection_;
  // Every object of this context that someone still holds, by identifier: one row is one
  // object. Pending changes are held by the lists below; everything else goes when its
  // last holder lets go.
  std::unordered_map<PersistentIdentifier, std::weak_ptr<PersistentModel>> registry_;
  std::size_t releaseThreshold_ = 1024;
  std::vector<std::shared_ptr<PersistentModel>> inserted_;
  std::vector<std::shared_ptr<PersistentModel>> changed_;
  std::vector<std::shared_ptr<PersistentModel>> deleted_;
  std::int64_t nextTemporaryRow_ = -1;
  std::unordered_map<const EntityDescription*, EntityWrites> writes_;

  bool autosave_ = false;
  bool autosaveScheduled_ = false;
  std::chrono::milliseconds autosaveDelay_{1000};
  std::function<void(const StoreError&)> autosaveFailure_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Read transactions on one or more contexts that all see the store as it was at one
// moment: the first begins at once, and saves of this process cannot commit until `seal()`,
// so contexts added before then see exactly what the first sees. A read split over several
// connections (and threads) thus gives what one read would. Saves of other processes are
// not held off; the app is the only process writing its store. The contexts must not be in
// a transaction already and must only read until this ends their transactions, when dropped.
class ConsistentReads {
 public:
  explicit ConsistentReads(ModelContext& first);
  ~ConsistentReads();
  ConsistentReads(const ConsistentReads&) = delete;
  ConsistentReads& operator=(const ConsistentReads&) = delete;

  // Begins a read on `context` that sees what the first one sees. Only before seal().
  void add(ModelContext& context);
  // Lets saves commit again: keep it short before, as saves wait meanwhile.
  void seal() noexcept;

 private:
  void begin(ModelContext& context);
  void end() noexcept;
  std::unique_lock<std::shared_mutex> commits_;
  std::vector<ModelContext*> begun_;
};

// ---- container ----

// The store on one file: schema made on open, a main context (autosave on) for the
// main thread, and further contexts made by callers on any thread.
class ModelContainer {
 public:
  // Opens (creating when missing) the store file; throws StoreError(cannotOpen) with
  // SQLite's description. Save notices go to `mainExecutor` (none when it is null).
  static std::shared_ptr<ModelContainer> open(const std::filesystem::path& file, Schema schema,
                                              std::shared_ptr<MainExecutor> mainExecutor = nullptr);
  ~ModelContainer();

  const std::filesystem::path& path() const { return core_->path; }
  const Schema& schema() const { return core_->schema; }
  std::shared_ptr<StoreCore> core() const { return core_; }

  // The main thread's context, made on first use; autosave on.
  ModelContext& mainContext();

  // Registers `observer` for "store saved" notices; it runs on the main thread.
  [[nodiscard]] SaveObservation observeSaves(std::function<void(const StoreSaved&)> observer);

 private:
  explicit ModelContainer(std::shared_ptr<StoreCore> core) : core_(std::move(core)) {}
  std::shared_ptr<StoreCore> core_;
  std::unique_ptr<ModelContext> mainContext_;
};

}  // namespace korvani
