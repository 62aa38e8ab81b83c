/*
 * Keeps typed records in SQLite and holds edits to them in memory until a save. Edits, inserts and
 * deletes collect in three pending lists; a save writes them in one transaction and clears them
 * after the commit, while a rollback puts the records back from snapshots taken at their first
 * change. Fetches turn conditions and sort keys into SQL, and a registry maps a row to the live
 * object already standing for it, so two fetches share one record. While edits are pending,
 * fetched rows are judged and sorted again in memory to agree with them. Contexts of one container
 * share its core, with the schema, the commit lock and the save observers, but open separate
 * connections.
 */
#include "Korvani/Store/Persistence.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "KorvaniKit/Rules/TextSortKeys.h"

namespace korvani {

namespace {

// The name by which conditions and sort keys reach the row id. Own columns are looked up before
// it, both in SQL and in memory, so a column of this name would hide it.
constexpr std::string_view kIdentifierAttribute = "persistentModelID";

// A name must hold no double quote itself, as none is doubled here.
std::string quoted(std::string_view name) {
  // Names come from the schema, never from input; quoting keeps words like "key" plain names.
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

// Picks the binding by the alternative the value holds. Indexes start at 1, so callers looping
// over a vector pass i + 1. A bool becomes the integer 1 or 0, which is also how compareValues
// ranks it against numbers.
void bindValue(sqlite::Statement& statement, int index, const StoreValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          statement.bindNull(index);
        } else if constexpr (std::is_same_v<V, bool>) {
          statement.bind(index, std::int64_t(v ? 1 : 0));
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          statement.bind(index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          statement.bind(index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          statement.bind(index, std::string_view(v));
        } else if constexpr (std::is_same_v<V, Instant>) {
          statement.bind(index, store::encodeInstant(v));
        } else {
          // The alternative left here is a UUID, bound as its text. compareValues orders UUIDs by
          // that same text.
          statement.bind(index, std::string_view(v.string()));
        }
      },
      value);
}

// Orders values as SQLite does: absent first, then numbers, then text.
std::partial_ordering compareValues(const StoreValue& a, const StoreValue& b) {
  // Puts bools, integers and doubles on one scale, so true equals the integer 1 and 2 is less than
  // 2.5. It serves values of different kinds; two integers are compared exactly by the branch
  // below and lose no digits to a double.
  auto number = [](const StoreValue& v) -> std::optional<double> {
    if (auto p = std::get_if<bool>(&v)) return *p ? 1.0 : 0.0;
    if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<double>(&v)) return *p;
    return std::nullopt;
  };
  // Two values of the same kind compare directly, and two absent ones count as equal. Doubles are
  // the reason for the partial ordering: a NaN is unordered against anything.
  if (a.index() == b.index()) {
    return std::visit(
        [&](const auto& x) -> std::partial_ordering {
          using V = std::decay_t<decltype(x)>;
          const auto& y = std::get<V>(b);
          if constexpr (std::is_same_v<V, std::monostate>) {
            return std::partial_ordering::equivalent;
          } else if constexpr (std::is_same_v<V, UUID>) {
            return x.string() <=> y.string();
          } else {
            return x <=> y;
          }
        },
        a);
  }
  const bool aNull = std::holds_alternative<std::monostate>(a);
  const bool bNull = std::holds_alternative<std::monostate>(b);
  // At most one side is absent here, since two absent values were settled above.
  if (aNull || bNull) return aNull ? std::partial_ordering::less : std::partial_ordering::greater;
  auto na = number(a);
  auto nb = number(b);
  if (na && nb) return *na <=> *nb;
  // What is left has at least one side that is no number, say a text against an integer. The order
  // of the alternatives in StoreValue then decides, so reordering that variant changes how mixed
  // values sort.
  return a.index() <=> b.index();
}

// Words a value for the duplicate-key message. Kinds without a plain text form here, such as a
// date or a double, read "this value".
std::string valueText(const StoreValue& value) {
  if (auto p = std::get_if<std::string>(&value)) return *p;
  if (auto p = std::get_if<std::int64_t>(&value)) return std::to_string(*p);
  if (auto p = std::get_if<UUID>(&value)) return p->string();
  return "this value";
}

}  // namespace

// ---- identity and schema ----

std::string PersistentIdentifier::description() const {
  // Until the first save the number is the temporary one that insert gave the record, so this text
  // changes when the record is saved.
  return std::string(entityName) + "/" + std::to_string(rowID);
}

// The position found is the index used throughout: for attributeValue, for the unique lookups and
// in an AttributePlan. An unknown name gives nullopt, which callers use to try other meanings of
// the name.
std::optional<std::size_t> EntityDescription::columnIndex(std::string_view attribute) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == attribute) return i;
  }
  return std::nullopt;
}

// Returns the listed description itself, not a copy, because record types are compared by the
// address of their description. An unknown name gives null, which callers must check.
const EntityDescription* Schema::entity(std::string_view name) const {
  for (const auto* e : entities) {
    if (e->name == name) return e;
  }
  return nullptr;
}

// A type the schema does not list gets the position after the last one, so it sorts behind those
// that are listed.
std::size_t Schema::order(std::string_view name) const {
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (entities[i]->name == name) return i;
  }
  return entities.size();
}

namespace store {

// Writes a JSON array by hand when no string needs escaping. An empty result means that some value
// does need it; an empty list gives "[]", so the two cannot be confused.
std::string plainStringListJson(const std::vector<std::string>& values) {
  // Two brackets, then two quotes and a comma for each value, which is one comma too many for a
  // list that is not empty. For "ab" and "c" this reserves 2 + 5 + 4 = 11 characters and the text
  // takes 10.
  std::size_t size = 2;
  for (const auto& value : values) {
    for (const char c : value) {
      // A byte of 0x80 or above is refused whether char is signed or not: signed, it is negative
      // and falls below 0x20; unsigned, it lies above 0x7e. Non-ASCII text thus ends here as well.
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return {};
    }
    size += value.size() + 3;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& value : values) {
    // Before the first value the text is just the bracket. Even an empty first value adds its two
    // quotes, so the size test still finds the second one.
    if (out.size() > 1) out += ',';
    out += '"';
    out += value;
    out += '"';
  }
  out += ']';
  return out;
}

// Does not return: a stored value that cannot be decoded ends the read with a StoreError.
void unreadableColumn(std::string_view what, std::string_view detail) {
  throw StoreError(StoreError::Kind::failed,
                   "The store holds a value that is not " + std::string(what) + ": " + std::string(detail) + ".");
}

}  // namespace store

// Stores the map as an object from key to seconds since 1970; fromJson reads the same form back,
// so the two must change together.
json::Json store::ColumnTraits<std::map<std::string, Instant>>::toJson(const std::map<std::string, Instant>& v) {
  json::Json out = json::Json::object();
  for (const auto& [key, when] : v) out[key] = instant::secondsSince1970(when);
  return out;
}

std::map<std::string, Instant> store::ColumnTraits<std::map<std::string, Instant>>::fromJson(const json::Json& j) {
  // Checked before the loop, which takes the names of an object's members as the map's keys.
  json::requireObject(j, "the stored map");
  std::map<std::string, Instant> out;
  for (const auto& [key, value] : j.items()) {
    out[key] = instant::fromSecondsSince1970(json::decodeValue<double>(value, key));
  }
  return out;
}

// ---- records ----

void PersistentModel::willChange() {
  // Must run before a field is altered, because the first call in a context copies the present
  // values as the state a rollback returns to. A record outside a context has nothing to track:
  // insert takes it as it stands.
  if (!context_) return;
  // The record is already on a pending list. Noting it again would list it twice, so that save
  // would write its row twice.
  if (inserted_ || changed_) {
    context_->scheduleAutosave();  // after a failed autosave, the next edit tries again
    return;
  }
  context_->noteChanged(*this);
}

// parent_ is a weak link, so the parent object may be gone while its row is still known; then the
// row is loaded through the context. Null means no parent, no context to load from, or a parent
// that is deleted or no longer stored.
std::shared_ptr<PersistentModel> PersistentModel::linkedParent() const {
  if (auto parent = parent_.lock()) return parent;
  if (parentRow_ > 0 && context_) {
    const auto* parentEntity = context_->schema().entity(entity().parentEntity);
    if (parentEntity) return context_->modelWithID(*parentEntity, parentRow_);
  }
  return nullptr;
}

void PersistentModel::linkChild(const std::shared_ptr<PersistentModel>& child) {
  // Setting the same child again must not mark anything as changed.
  if (child_ == child) return;
  // This record, the child it gives up, the child's earlier parent and the new child are each
  // noted before their links move, so a rollback can restore both ends. Passing null simply
  // unlinks.
  willChange();
  // The old child is unlinked, not deleted. It stays a record of its own, and the next save writes
  // its parent column as NULL.
  if (child_) {
    child_->willChange();
    child_->parent_.reset();
    child_->parentRow_ = 0;
  }
  if (child) {
    // A child has one parent at a time, so the earlier one must let go; otherwise two records
    // would point at the same child.
    auto previousParent = child->parent_.lock();
    if (previousParent && previousParent.get() != this) {
      previousParent->willChange();
      previousParent->child_.reset();
    }
    child->willChange();
    // Weak towards the parent, strong towards the child: two strong links would keep both alive
    // for good.
    child->parent_ = weak_from_this();
    // A temporary row is not recorded, since it means nothing once the parent is saved. save fills
    // in the real row after the commit.
    child->parentRow_ = rowID_ > 0 ? rowID_ : 0;
  }
  child_ = child;
  // A record linked to one in a context joins that context, as the framework does.
  if (child && context_ && !child->context_) context_->insert(child);
}

void PersistentModel::keepSavedState() {
  // The first call since the last save or rollback wins; a later one would copy half-edited values
  // over the stored state. savedLinks_ doubles as the mark that a snapshot exists.
  if (savedLinks_) return;
  keepSavedValues();
  // The snapshot holds the old child strongly, so an unlinked child lives on until the save or
  // rollback.
  savedLinks_ = SavedLinks{child_, parent_, parentRow_};
}

void PersistentModel::restoreSavedState() {
  // Without a snapshot there is nothing to undo. rollback relies on this for a record that was
  // both changed and deleted, and so is visited twice.
  if (!savedLinks_) return;
  restoreSavedValues();
  // The links are put back directly, not through linkChild, which would note new changes in the
  // middle of a rollback.
  child_ = savedLinks_->child;
  parent_ = savedLinks_->parent;
  parentRow_ = savedLinks_->parentRow;
  savedLinks_.reset();
}

bool PersistentModel::movesStoredValues() const {
  // Tells save whether the row must first give up its unique value or parent link. Without a
  // snapshot nothing has moved.
  if (!savedLinks_) return false;
  // Objects and rows are both compared: two parents that have been released both lock to null and
  // look alike, and then the row numbers tell them apart.
  if (!entity().parentColumn.empty() &&
      (savedLinks_->parent.lock() != parent_.lock() || savedLinks_->parentRow != parentRow_)) {
    return true;
  }
  return uniqueValueChanged();
}

// ---- notices ----

SaveObservation& SaveObservation::operator=(SaveObservation&& other) noexcept {
  // Moving onto itself must not cancel the observation. Otherwise the one held so far is cancelled
  // first, as its observer would stay registered with nobody left who knows its id.
  if (this != &other) {
    cancel();
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// May be called again without harm, as the core and the id are cleared. A notice already being
// delivered works on a copy of the observers, so one that is cancelled meanwhile can still be
// called for that notice.
void SaveObservation::cancel() {
  if (auto core = core_.lock()) {
    std::lock_guard lock(core->mutex);
    core->observers.erase(id_);
  }
  core_.reset();
  id_ = 0;
}

void StoreCore::postSaved(StoreSaved notice) {
  // Notices are delivered through the main executor; without one, no observer is told.
  if (!mainExecutor) return;
  // The posted task holds the store weakly, so a waiting notice does not keep a closed store alive
  // and is dropped instead.
  std::weak_ptr<StoreCore> weak = self;
  mainExecutor->post([weak, notice = std::move(notice)] {
    auto core = weak.lock();
    if (!core) return;
    // Copied under the lock and called after it is released, so an observer may add or cancel
    // observations without waiting for a mutex its own caller holds.
    std::vector<std::function<void(const StoreSaved&)>> observers;
    {
      std::lock_guard lock(core->mutex);
      for (const auto& [id, observer] : core->observers) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(notice);
  });
}

// ---- context ----

struct ModelContext::Query {
  std::string sql;
  // In the order of the placeholders in the text: bindings[0] goes to index 1.
  std::vector<StoreValue> bindings;
};

ModelContext::ModelContext(const ModelContainer& container) : ModelContext(container.core()) {}

// Opens nothing yet; the connection is made when first needed.
ModelContext::ModelContext(std::shared_ptr<StoreCore> core) : core_(std::move(core)) {}

ModelContext::~ModelContext() {
  // Without autosave, edits still pending at this point are dropped. A failed save is printed
  // rather than thrown, because an exception must not leave a destructor.
  if (autosave_ && hasChanges()) {
    // The last chance to keep the main thread's edits (the app is quitting).
    try {
      save();
    } catch (const StoreError& error) {
      std::fprintf(stderr, "Korvani could not save the last changes: %s\n", error.what());
    }
  }
  *alive_ = false;
  // Records can outlive the context through shared pointers held elsewhere. Detaching clears their
  // pointer to it, so a later edit does not reach into a context that is gone.
  for (auto& [id, weak] : registry_) {
    if (auto model = weak.lock()) detach(*model);
  }
  for (auto& model : inserted_) detach(*model);
  for (auto& model : deleted_) detach(*model);
}

// Null says that no live object stands for the row, not that the row is missing from the store. An
// entry whose object is gone is erased on the way.
std::shared_ptr<PersistentModel> ModelContext::registered(const PersistentIdentifier& id) {
  auto found = registry_.find(id);
  if (found == registry_.end()) return nullptr;
  if (auto model = found->second.lock()) return model;
  registry_.erase(found);
  return nullptr;
}

void ModelContext::releaseUnused() {
  // The registry holds weak pointers, so dead entries pile up until a sweep. With 3000 records
  // still alive the next sweep waits for 6000 entries; with 100 alive it waits for 1024.
  for (auto it = registry_.begin(); it != registry_.end();) {
    it = it->second.expired() ? registry_.erase(it) : std::next(it);
  }
  // Sweep again once the live records have doubled, so a long fetch loop stays linear.
  releaseThreshold_ = std::max<std::size_t>(1024, registry_.size() * 2);
}

// Leaves rowID_ and deleted_ to the caller. insert refuses a record with a positive row or the
// deleted mark, so those who want the record to be usable again set its row to 0 afterwards.
void ModelContext::detach(PersistentModel& model) {
  model.context_ = nullptr;
  model.inserted_ = false;
  model.changed_ = false;
  model.dropSavedValues();
  model.savedLinks_.reset();
}

ConsistentReads::ConsistentReads(ModelContext& first) {
  // Opened first: opening is the slow part, and saves wait while reads begin.
  first.connection();
  // save holds this lock shared around its COMMIT. Holding it exclusively while several contexts
  // begin reading means that no save of this store commits between them, so they see the same
  // state.
  commits_ = std::unique_lock(first.core_->commits);
  try {
    // If this throws, the destructor will not run, as the object was never completed. The handler
    // therefore ends the transaction already begun.
    begin(first);
  } catch (...) {
    end();
    throw;
  }
}

ConsistentReads::~ConsistentReads() { end(); }

void ConsistentReads::add(ModelContext& context) {
  // Contexts are added between construction and seal; after that a commit may have slipped in.
  if (!commits_.owns_lock()) throw std::logic_error("A read added after the others were sealed could see another store.");
  begin(context);
}

void ConsistentReads::begin(ModelContext& context) {
  auto& db = context.connection();
  db.execute("BEGIN");
  // Listed between BEGIN and the first read: if the read fails, end still finds the context and
  // closes its transaction.
  begun_.push_back(&context);
  // A deferred transaction takes its view of the store at its first read.
  auto& first = db.prepare("SELECT 1 FROM sqlite_schema LIMIT 1");
  // The step is what fixes the view. The reset frees the statement, while the open transaction
  // keeps the view.
  first.step();
  first.reset();
}

// Lets saves commit again. The transactions stay open, so the reads go on seeing the state they
// began with. A second call does nothing.
void ConsistentReads::seal() noexcept {
  if (commits_.owns_lock()) commits_.unlock();
}

// Closes the read transactions and lets go of the commit lock if seal was not called. Clearing the
// list makes a repeated call harmless.
void ConsistentReads::end() noexcept {
  seal();
  for (auto* context : begun_) {
    try {
      auto& db = context->connection();
      // The transaction may have ended already, and COMMIT outside one is an error in SQLite.
      if (db.inTransaction()) db.execute("COMMIT");
    } catch (const StoreError&) {
      // A read-only transaction has nothing to lose; the connection ends it when it closes.
    }
  }
  begun_.clear();
}

sqlite::Connection& ModelContext::connection() {
  // Opened on first use and kept for the life of the context, so its prepared statements can be
  // used again.
  if (!connection_) connection_ = std::make_unique<sqlite::Connection>(core_->path.string());
  return *connection_;
}

// SQLite reads a negative cache size as kibibytes and a positive one as pages, so 2048 becomes
// -2048. Zero is raised to 1.
void ModelContext::setPageCacheLimit(std::size_t kibibytes) {
  // A number made here, not input: PRAGMA takes no bound parameters.
  connection().execute(("PRAGMA cache_size = -" + std::to_string(std::max<std::size_t>(kibibytes, 1))).c_str());
}

void ModelContext::setAutosaveEnabled(bool enabled) {
  autosave_ = enabled;
  // Edits made while autosave was off are picked up now. Switching it off does not withdraw a task
  // already posted; that task checks autosave_ when it runs.
  if (enabled && hasChanges()) scheduleAutosave();
}

void ModelContext::scheduleAutosave() {
  // One task at a time: edits made during the delay share its save, and the delay runs from the
  // first of them, not the latest.
  if (!autosave_ || autosaveScheduled_ || !core_->mainExecutor) return;
  autosaveScheduled_ = true;
  // The task captures a bare pointer to the context, which may be destroyed before the delay is
  // over. The flag is checked before that pointer is used.
  std::weak_ptr<bool> alive = alive_;
  core_->mainExecutor->postAfter(autosaveDelay_, [this, alive] {
    auto flag = alive.lock();
    if (!flag || !*flag) return;
    // Cleared before saving, so that an edit after a failed save can schedule the next try.
    autosaveScheduled_ = false;
    if (!autosave_ || !hasChanges()) return;
    try {
      save();
    } catch (const StoreError& error) {
      // A failed save leaves the pending lists as they were, so no edit is lost here.
      if (autosaveFailure_) {
        autosaveFailure_(error);
      } else {
        std::fprintf(stderr, "Korvani could not save changes: %s\n", error.what());
      }
    }
  });
}

void ModelContext::noteChanged(PersistentModel& model) {
  // The snapshot comes first, while the record still has its stored values. The list then holds
  // the record strongly, so an edited record stays alive until it is saved or rolled back, even if
  // nobody else keeps it.
  model.keepSavedState();
  model.changed_ = true;
  changed_.push_back(model.shared_from_this());
  scheduleAutosave();
}

// -- inserting and deleting --

void ModelContext::checkUnique(const PersistentModel& model) {
  // Looks for another holder of each unique value among the unsaved inserts, then the changed
  // records, then the stored rows. Pending records come first because the store does not know
  // their values yet.
  const auto& entity = model.entity();
  for (std::size_t column = 0; column < entity.columns.size(); ++column) {
    if (!entity.columns[column].unique) continue;
    const StoreValue value = model.attributeValue(column);
    auto refuse = [&] {
      throw StoreError(StoreError::Kind::duplicateKey, "The store already holds a " + std::string(entity.name) +
                                                           " whose " + std::string(entity.columns[column].name) +
                                                           " is " + valueText(value) + ".");
    };
    for (const auto& other : inserted_) {
      if (other.get() != &model && &other->entity() == &entity && other->attributeEquals(column, value)) refuse();
    }
    for (const auto& other : changed_) {
      // A record deleted here gives its value up, so its pending change no longer counts.
      if (other.get() != &model && !other->deleted_ && &other->entity() == &entity &&
          other->attributeEquals(column, value))
        refuse();
    }
    // The lookups are indexed by column, with an empty entry where a column is not unique; those
    // columns were skipped above.
    auto& lookup = ready(writesOf(entity).uniqueLookups[column]);
    sqlite::LentBindings lent(lookup);
    bindValue(lookup, 1, value);
    if (!lookup.step()) continue;
    // The row found may be out of date in this context. If row 7 holds "a" in the store but was
    // changed to "b" here, a new "a" is accepted, as save frees the old value before it writes the
    // new holder. If no object stands for the row, its stored value counts.
    const std::int64_t row = lookup.integer(0);
    auto found = registered(PersistentIdentifier{entity.name, row});
    // The stored holder may be deleted here, or moved to another value, in this context.
    if (found && (found->deleted_ || !found->attributeEquals(column, value))) continue;
    refuse();
  }
}

void ModelContext::insert(const std::shared_ptr<PersistentModel>& model) {
  if (!model) return;
  // Inserting twice is harmless, and this also ends the walk between a parent and its child.
  if (model->context_ == this) return;
  if (model->context_) throw std::logic_error("A record cannot be inserted into a second store context.");
  if (model->rowID_ > 0 || model->deleted_) throw std::logic_error("A stored record cannot be inserted again.");
  // Checked before anything is set, so a refused record is left as it was.
  checkUnique(*model);
  model->context_ = this;
  model->inserted_ = true;
  // Counts down, away from the positive rows SQLite assigns, so each unsaved record has an
  // identifier of its own. Elsewhere a row above zero means that the record is stored.
  model->rowID_ = nextTemporaryRow_--;
  registry_[model->persistentModelID()] = model;
  inserted_.push_back(model);
  scheduleAutosave();
  // Linked records come along in both directions. context_ is already set here, so the partner's
  // own call does not come back to this record.
  if (model->child_ && !model->child_->context_) insert(model->child_);
  if (auto parent = model->parent_.lock(); parent && !parent->context_) insert(parent);
}

void ModelContext::deleteModel(const std::shared_ptr<PersistentModel>& model) {
  // A record deleted earlier, here or by the cascade, is left alone.
  if (!model || model->deleted_) return;
  if (!model->context_) return;  // never inserted: nothing to delete
  if (model->context_ != this) throw std::logic_error("A record can only be deleted by its own store context.");
  // A parent's child goes with it (cascade); a deleted child leaves its parent without one.
  auto child = model->child_;
  // The parent is noted before it loses the link, so its snapshot still names this child and a
  // rollback joins them again. A parent that is itself being deleted keeps its link.
  if (auto parent = model->parent_.lock(); parent && !parent->deleted_ && parent->child_ == model) {
    parent->willChange();
    parent->child_.reset();
  }
  // A record that was never saved is simply forgotten. The registry entry must go while rowID_
  // still forms its key; the row is set to 0 afterwards, which lets the record be inserted again.
  if (model->inserted_) {
    registry_.erase(model->persistentModelID());
    inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), model), inserted_.end());
    detach(*model);
    model->rowID_ = 0;
  } else {
    // The snapshot lets a rollback bring the record back. The record keeps its context and its row
    // until save has removed the row.
    model->keepSavedState();
    model->deleted_ = true;
    deleted_.push_back(model);
    scheduleAutosave();
  }
  // Done last: a stored parent is marked deleted by now, so the child's call leaves the parent's
  // child_ in place, and save reads that link for its notice.
  if (child) deleteModel(child);
}

// -- saving --

ModelContext::EntityWrites& ModelContext::writesOf(const EntityDescription& entity) {
  // The SQL of a record type is built once per context and found again by the address of its
  // description.
  if (auto found = writes_.find(&entity); found != writes_.end()) return found->second;
  EntityWrites writes;
  std::string names;
  std::string marks;
  std::string assignments;
  for (const auto& c : entity.columns) {
    // Detached columns live in the text table and get a statement of their own below.
    if (c.detached) continue;
    names += (names.empty() ? "" : ", ") + quoted(c.name);
    marks += marks.empty() ? "?" : ", ?";
    assignments += (assignments.empty() ? "" : ", ") + quoted(c.name) + " = ?";
  }
  // The comma is added without a test, so a type with a parent needs at least one column that is
  // not detached.
  if (!entity.parentColumn.empty()) {
    names += ", " + quoted(entity.parentColumn);
    marks += ", ?";
    assignments += ", " + quoted(entity.parentColumn) + " = ?";
  }
  // With columns a and b and a parent column p this gives INSERT INTO "E" ("a", "b", "p") VALUES
  // (?, ?, ?). save binds in this order: the attributes, the parent row, and for an update the row
  // id last.
  writes.insert.sql = "INSERT INTO " + quoted(entity.name) + " (" + names + ") VALUES (" + marks + ")";
  writes.update.sql = "UPDATE " + quoted(entity.name) + " SET " + assignments + " WHERE \"id\" = ?";
  writes.deleteRow.sql = "DELETE FROM " + quoted(entity.name) + " WHERE \"id\" = ?";
  // The stand-in for a unique value is the row's own id as a blob: no two rows share it, the
  // store writes no blobs, and SQLite never takes a blob for a text or a number.
  std::string vacated;
  for (const auto& c : entity.columns) {
    if (c.unique && !c.detached) vacated += (vacated.empty() ? "" : ", ") + quoted(c.name) + " = CAST(\"id\" AS BLOB)";
  }
  // NULL cuts the link for the time being, so deleting the old parent does not cascade to this
  // row.
  if (!entity.parentColumn.empty()) vacated += (vacated.empty() ? "" : ", ") + quoted(entity.parentColumn) + " = NULL";
  // Stays empty for a type with neither a unique column nor a parent; save takes that to mean
  // there is nothing to vacate.
  if (!vacated.empty()) writes.vacate.sql = "UPDATE " + quoted(entity.name) + " SET " + vacated + " WHERE \"id\" = ?";
  if (entity.hasDetachedColumns()) {
    std::string detachedNames = "\"id\"";
    std::string detachedMarks = "?";
    std::string updates;
    for (const auto& c : entity.columns) {
      if (!c.detached) continue;
      detachedNames += ", " + quoted(c.name);
      detachedMarks += ", ?";
      // In an upsert, excluded names the row that could not be inserted, so an existing text row
      // takes the new values.
      updates += (updates.empty() ? "" : ", ") + quoted(c.name) + " = excluded." + quoted(c.name);
    }
    writes.detachedUpsert.sql = "INSERT INTO " + quoted(entity.textTable) + " (" + detachedNames + ") VALUES (" +
                            detachedMarks + ") ON CONFLICT(\"id\") DO UPDATE SET " + updates;
    writes.deleteDetached.sql = "DELETE FROM " + quoted(entity.textTable) + " WHERE \"id\" = ?";
  }
  // One entry per column, so a column's index finds its lookup directly; those of columns that are
  // not unique stay empty.
  writes.uniqueLookups.resize(entity.columns.size());
  for (std::size_t c = 0; c < entity.columns.size(); ++c) {
    if (!entity.columns[c].unique) continue;
    // IS matches a bound null against a stored null, which = would not.
    writes.uniqueLookups[c].sql =
        "SELECT \"id\" FROM " + quoted(entity.name) + " WHERE " + quoted(entity.columns[c].name) + " IS ? LIMIT 1";
  }
  return writes_.emplace(&entity, std::move(writes)).first->second;
}

sqlite::Statement& ModelContext::ready(WriteStatement& statement) {
  // Prepared at first use and remembered by address, so later saves skip the parsing. The SQL must
  // be complete by then, as it is not looked at again.
  if (!statement.prepared) statement.prepared = &connection().prepare(statement.sql);
  return *statement.prepared;
}

// Writes (or replaces) the row of the record's detached attributes in its text table.
void ModelContext::writeDetached(const PersistentModel& model, std::int64_t row) {
  const auto& entity = model.entity();
  // Types without detached columns have no text table. For the others the main row must be written
  // first, since the text row refers to its id.
  if (!entity.hasDetachedColumns()) return;
  auto& statement = ready(writesOf(entity).detachedUpsert);
  sqlite::LentBindings lent(statement);
  statement.bind(1, row);
  model.bindColumns(statement, 2, /*detached=*/true);
  statement.run();
}

void ModelContext::save() {
  // With nothing pending there is no transaction and no notice. Otherwise the work runs in a fixed
  // order: vacate, delete, insert, update, commit. Records and pending lists are not touched until
  // the commit has succeeded, so after a failure the same save can be tried again.
  if (!hasChanges()) return;
  auto& db = connection();
  StoreSaved notice;
  // New rows are noted here rather than in the records, which must keep their temporary rows in
  // case the transaction fails.
  std::vector<std::pair<PersistentModel*, std::int64_t>> newRows;

  // Gives the real row of a stored record or of one inserted earlier in this save, and 0 for one
  // that has none yet.
  auto rowOf = [&](const PersistentModel* m) -> std::int64_t {
    if (m->rowID_ > 0) return m->rowID_;
    for (const auto& [model, row] : newRows) {
      if (model == m) return row;
    }
    return 0;
  };
  auto bindParent = [&](sqlite::Statement& statement, int index, const PersistentModel& m) {
    std::int64_t row = m.parentRow_;
    // A live parent object decides over the remembered row, since it may have got its row a moment
    // ago. A parent deleted in this save counts as none, and the column becomes NULL.
    if (auto parent = m.parent_.lock()) row = parent->deleted_ ? 0 : rowOf(parent.get());
    if (row > 0) statement.bind(index, row); else statement.bindNull(index);
  };

  // The notice's lists of the record type written last, so a run of records of one type
  // looks its lists up once.
  const EntityDescription* notedEntity = nullptr;
  std::vector<std::int64_t>* notedRows = nullptr;
  std::vector<std::int64_t>* notedParentRows = nullptr;
  auto noteWritten = [&](const PersistentModel& m, std::int64_t row) {
    const auto& entity = m.entity();
    if (&entity != notedEntity) {
      notedEntity = &entity;
      notice.entities.insert(entity.name);
      // The pointers are kept while further types are added, so the notice's map must leave its
      // values in place when it grows.
      notedRows = &notice.rows[entity.name];
      notedParentRows = entity.parentEntity.empty() ? nullptr : &notice.rows[entity.parentEntity];
    }
    notedRows->push_back(row);
    if (!notedParentRows) return;
    std::int64_t parent = m.parentRow_;
    // Writing a child also lists its parent's row, as the parent reads differently now. Child row
    // 9 under parent row 4 puts 9 in the child type's list and 4 in the parent type's.
    if (auto linked = m.parent_.lock()) parent = rowOf(linked.get());
    if (parent > 0) notedParentRows->push_back(parent);
  };

  // IMMEDIATE takes the write lock at once, so a writer on another connection makes this
  // wait (busy time-out) instead of failing half-way with a stale snapshot.
  db.execute("BEGIN IMMEDIATE");
  try {
    // A stored row whose unique value or parent link moves gives it up first, so the value is
    // free when its new holder is written, whatever the order: a record inserted with it, or
    // another record taking it in a swap or a chain. A child moved off a parent deleted here
    // thus leaves before the delete could cascade to it. The updates below write every value
    // back; should two rows still share one, that update fails and nothing is written.
    for (const auto& m : changed_) {
      // A record that is also deleted needs no vacating, as the next loop removes its row.
      if (m->deleted_ || m->inserted_) continue;
      auto& vacate = writesOf(m->entity()).vacate;
      if (vacate.sql.empty() || !m->movesStoredValues()) continue;
      auto& statement = ready(vacate);
      sqlite::LentBindings lent(statement);
      statement.bind(1, m->rowID_);
      statement.run();
    }

    for (const auto& m : deleted_) {
      if (m->rowID_ <= 0) continue;
      const auto& entity = m->entity();
      auto& writes = writesOf(entity);
      // The text row goes first, because it refers to the row deleted after it.
      if (entity.hasDetachedColumns()) {
        auto& texts = ready(writes.deleteDetached);
        sqlite::LentBindings lent(texts);
        texts.bind(1, m->rowID_);
        texts.run();
      }
      auto& statement = ready(writes.deleteRow);
      sqlite::LentBindings lent(statement);
      statement.bind(1, m->rowID_);
      statement.run();
      noteWritten(*m, m->rowID_);
      // The cascade may remove the child's row along with its parent, so observers of the child
      // type are told as well.
      if (!entity.childEntity.empty() && m->child_) notice.entities.insert(entity.childEntity);
    }

    // Parents before children, so a child's row can name its parent's new row: the record
    // types in the schema's order, each type's records in the order they were inserted.
    std::vector<PersistentModel*> inserts;
    inserts.reserve(inserted_.size());
    for (const auto* type : core_->schema.entities) {
      for (const auto& m : inserted_) {
        if (&m->entity() == type) inserts.push_back(m.get());
      }
    }
    for (const auto& m : inserted_) {
      if (std::find(core_->schema.entities.begin(), core_->schema.entities.end(), &m->entity()) ==
          core_->schema.entities.end()) {
        inserts.push_back(m.get());  // a type the schema does not list goes last, as before
      }
    }
    for (auto* m : inserts) {
      const auto& entity = m->entity();
      std::int64_t row = 0;
      {
        auto& statement = ready(writesOf(entity).insert);
        sqlite::LentBindings lent(statement);
        // bindColumns returns the index after the last one it bound, which is where the parent row
        // belongs.
        const int next = m->bindColumns(statement, 1, /*detached=*/false);
        if (!entity.parentColumn.empty()) bindParent(statement, next, *m);
        statement.run();
        // Read before writeDetached runs, because its insert into the text table would replace the
        // connection's last row id.
        row = db.lastInsertRowID();
      }
      writeDetached(*m, row);
      // From here on rowOf finds the row, so a child inserted later in this loop can name it.
      newRows.emplace_back(m, row);
      noteWritten(*m, row);
    }

    for (const auto& m : changed_) {
      // A deleted record's row is gone by now, so there is nothing to update.
      if (m->deleted_ || m->inserted_) continue;
      const auto& entity = m->entity();
      {
        auto& statement = ready(writesOf(entity).update);
        sqlite::LentBindings lent(statement);
        int next = m->bindColumns(statement, 1, /*detached=*/false);
        // The index moves on only when a parent is bound. If the attributes end at 3, the parent
        // takes 4 and the id 5; without a parent column the id takes 4.
        if (!entity.parentColumn.empty()) bindParent(statement, next++, *m);
        statement.bind(next, m->rowID_);
        statement.run();
      }
      writeDetached(*m, m->rowID_);
      noteWritten(*m, m->rowID_);
    }
    // Shared, so saves do not shut each other out here; ConsistentReads, which takes it
    // exclusively, makes them wait. It is held for the COMMIT alone, not for the writes before it.
    std::shared_lock committing(core_->commits);
    db.execute("COMMIT");
  } catch (...) {
    try {
      // Some errors make SQLite roll back by itself, and a second ROLLBACK would then fail.
      if (db.inTransaction()) db.execute("ROLLBACK");
    } catch (const StoreError&) {
      // The first error is the one to report.
    }
    throw;
  }

  // Written: the records take their rows and leave the pending lists.
  for (const auto& [m, row] : newRows) {
    // The entry moves to the new row's identifier; its node is reused.
    auto entry = registry_.extract(m->persistentModelID());
    // Set after the entry was taken out, since the identifier is formed from this number.
    m->rowID_ = row;
    m->inserted_ = false;
    if (entry.empty()) {
      registry_[m->persistentModelID()] = m->weak_from_this();
    } else {
      entry.key() = m->persistentModelID();
      // If the new identifier is already in the registry, the insert leaves that entry alone, and
      // it is pointed at this record instead.
      if (auto placed = registry_.insert(std::move(entry)); !placed.inserted) {
        placed.position->second = m->weak_from_this();
      }
    }
  }
  // A second pass, because a parent has its final row only once the loop above is through.
  for (const auto& [m, row] : newRows) {
    if (auto parent = m->parent_.lock()) m->parentRow_ = parent->rowID_;
  }
  // What was just written is the stored state now, so the old snapshots go. A child linked to a
  // new parent also learns the parent's real row here.
  for (const auto& m : changed_) {
    m->changed_ = false;
    m->dropSavedValues();
    m->savedLinks_.reset();
    if (auto parent = m->parent_.lock()) m->parentRow_ = parent->rowID_ > 0 ? parent->rowID_ : 0;
  }
  // The record keeps its positive row, so insert will refuse it later.
  for (const auto& m : deleted_) {
    registry_.erase(m->persistentModelID());
    detach(*m);
  }
  // The lists hold their records strongly. They are cleared before the sweep, or the sweep would
  // find those records still in use.
  inserted_.clear();
  changed_.clear();
  deleted_.clear();
  // Saved records nobody holds any more leave the context.
  releaseUnused();
  core_->postSaved(std::move(notice));
}

void ModelContext::rollback() {
  // Works in memory alone, as nothing pending has reached the store. Records inserted since the
  // last save leave the registry under their temporary identifier, and only then is the row set to
  // 0, so they can be inserted again.
  for (const auto& m : inserted_) {
    registry_.erase(m->persistentModelID());
    detach(*m);
    m->rowID_ = 0;
  }
  for (const auto& m : changed_) {
    m->restoreSavedState();
    m->changed_ = false;
  }
  // A record that was changed and then deleted was restored by the loop above; here it just loses
  // the deleted mark.
  for (const auto& m : deleted_) {
    m->restoreSavedState();
    m->deleted_ = false;
  }
  inserted_.clear();
  changed_.clear();
  deleted_.clear();
}

// -- fetching --

namespace {

// The child attribute a "<relationship>.<attribute>" name points at, when it does.
std::optional<std::string_view> childAttributeName(const EntityDescription& entity, std::string_view attribute) {
  // With the relationship "score", "score.total" gives "total", while "score." and "scores.total"
  // give nothing. Whether the child has such an attribute is left to the caller. The view returned
  // points into the caller's text.
  if (entity.childRelationship.empty()) return std::nullopt;
  const auto& relationship = entity.childRelationship;
  if (attribute.size() <= relationship.size() + 1 || attribute.substr(0, relationship.size()) != relationship ||
      attribute[relationship.size()] != '.') {
    return std::nullopt;
  }
  return attribute.substr(relationship.size() + 1);
}

[[noreturn]] void unknownAttribute(const EntityDescription& entity, std::string_view attribute) {
  // A wrong attribute name is a mistake in the calling code, so it is no StoreError and the
  // handlers for failed saves do not catch it.
  throw std::invalid_argument("A " + std::string(entity.name) + " has no attribute " + std::string(attribute) + ".");
}

// Whether a condition or sort key names the child (its presence or one of its attributes).
bool namesChild(const EntityDescription& entity, std::string_view attribute) {
  return !entity.childRelationship.empty() &&
         (attribute == entity.childRelationship || childAttributeName(entity, attribute).has_value());
}

// The SQL of one attribute over the record's table `t` and its child's table `c`.
std::string attributeExpression(const EntityDescription& entity, const EntityDescription* child,
                                       std::string_view attribute) {
  // The aliases t, x and c must match the FROM clause the caller builds; an answer starting with
  // "x." holds only if the text table is joined. Names are tried in the same sense as in valueOf,
  // so SQL and memory judge the same attribute.
  if (auto column = entity.columnIndex(attribute)) {
    return (entity.columns[*column].detached ? "x." : "t.") + quoted(attribute);
  }
  if (attribute == kIdentifierAttribute) return "t.\"id\"";
  if (!entity.parentColumn.empty() && attribute == entity.parentColumn) return "t." + quoted(attribute);
  // The relationship's own name stands for the child's row id. It is NULL for a record without a
  // child, so isNull and isNotNull test for one.
  if (child && attribute == entity.childRelationship) return "c.\"id\"";
  if (child) {
    if (auto name = childAttributeName(entity, attribute); name && child->columnIndex(*name)) return "c." + quoted(*name);
  }
  unknownAttribute(entity, attribute);
}

// " WHERE …" and " ORDER BY …" for a fetch on `db`; bound values are appended to `bindings`.
std::string filterAndOrder(sqlite::Connection& db, const EntityDescription& entity, const EntityDescription* child,
                                  const std::vector<Condition>& predicate, const std::vector<SortDescriptor>& sortBy,
                                  std::vector<StoreValue>& bindings) {
  // Conditions are joined by AND, and their values are appended in the order of their
  // placeholders. The sort keys bind nothing, so a caller can add its limit after them.
  std::string where;
  for (const auto& condition : predicate) {
    // A unary plus leaves the value unchanged and keeps SQLite from using an index for it.
    std::string term = (condition.narrowsByIndex ? "" : "+") + attributeExpression(entity, child, condition.attribute);
    switch (condition.comparison) {
      // IS and IS NOT treat NULL as a value like any other, where = and <> would hold for no row.
      // matches follows the same rule.
      case Comparison::equal: term += " IS ?"; break;
      case Comparison::notEqual: term += " IS NOT ?"; break;
      case Comparison::less: term += " < ?"; break;
      case Comparison::lessOrEqual: term += " <= ?"; break;
      case Comparison::greater: term += " > ?"; break;
      case Comparison::greaterOrEqual: term += " >= ?"; break;
      case Comparison::isNull: term += " IS NULL"; break;
      case Comparison::isNotNull: term += " IS NOT NULL"; break;
      case Comparison::oneOf: {
        // One placeholder per value; "IN ()" holds for no row.
        std::string list;
        for (std::size_t i = 0; i < condition.choices.size(); ++i) list += i == 0 ? "?" : ", ?";
        term += " IN (" + list + ")";
        bindings.insert(bindings.end(), condition.choices.begin(), condition.choices.end());
        break;
      }
    }
    // The null tests have no placeholder and oneOf has added its own values, so one more here
    // would shift the bindings that follow.
    if (condition.comparison != Comparison::isNull && condition.comparison != Comparison::isNotNull &&
        condition.comparison != Comparison::oneOf) {
      bindings.push_back(condition.value);
    }
    where += (where.empty() ? " WHERE " : " AND ") + term;
  }

  std::string order;
  for (const auto& sort : sortBy) {
    std::string key = attributeExpression(entity, child, sort.attribute);
    // The connection's own collation for the locale: a program-made name.
    if (sort.textLocale) key += " COLLATE " + db.textCollation(*sort.textLocale);
    order += (order.empty() ? " ORDER BY " : ", ") + key + (sort.order == SortOrder::forward ? " ASC" : " DESC");
  }
  // The row id comes last, which gives rows with equal keys a fixed order; sortModels ends its
  // comparison the same way.
  order += order.empty() ? " ORDER BY t.\"id\"" : ", t.\"id\"";
  return where + order;
}

}  // namespace

ModelContext::Query ModelContext::makeQuery(const EntityDescription& entity, const std::vector<Condition>& predicate,
                                            const std::vector<SortDescriptor>& sortBy,
                                            std::optional<std::int64_t> limit) {
  // materialize reads the result by position, so the column order here and its arithmetic must
  // change together: the id, the attributes in schema order, the parent row if there is one, then
  // the child's id and attributes.
  Query query;
  const EntityDescription* child = entity.childEntity.empty() ? nullptr : core_->schema.entity(entity.childEntity);
  std::string columns = "t.\"id\"";
  for (const auto& c : entity.columns) columns += (c.detached ? ", x." : ", t.") + quoted(c.name);
  if (!entity.parentColumn.empty()) columns += ", t." + quoted(entity.parentColumn);
  std::string from = " FROM " + quoted(entity.name) + " t";
  if (entity.hasDetachedColumns()) from += " LEFT JOIN " + quoted(entity.textTable) + " x ON x.\"id\" = t.\"id\"";
  if (child) {
    columns += ", c.\"id\"";
    // The child's columns are taken from its main table, as no text table is joined for it. A
    // child type must therefore have no detached columns.
    for (const auto& c : child->columns) columns += ", c." + quoted(c.name);
    // A left join keeps records without a child; their child columns come back NULL.
    from += " LEFT JOIN " + quoted(child->name) + " c ON c." + quoted(child->parentColumn) + " = t.\"id\"";
  }

  query.sql =
      "SELECT " + columns + from + filterAndOrder(connection(), entity, child, predicate, sortBy, query.bindings);
  if (limit) {
    query.sql += " LIMIT ?";
    // SQLite takes a negative limit as no limit at all, so it is raised to 0, which gives no rows.
    query.bindings.push_back(std::max<std::int64_t>(*limit, 0));
  }
  return query;
}

AttributePlan ModelContext::planAttributes(const EntityDescription& entity,
                                           const std::vector<std::string>& attributes) const {
  // Resolves names to column positions once, so reading a row needs no name lookup. The row id is
  // not accepted as a name, because an attribute query selects it first in any case.
  AttributePlan plan;
  const EntityDescription* child = entity.childEntity.empty() ? nullptr : core_->schema.entity(entity.childEntity);
  for (const auto& attribute : attributes) {
    if (auto index = entity.columnIndex(attribute)) {
      plan.columns.push_back(*index);
    } else if (child && attribute == entity.childRelationship) {
      // The relationship's name alone asks for the child's id, so a reader can tell whether there
      // is a child.
      plan.child = true;
    } else if (auto name = child ? childAttributeName(entity, attribute) : std::nullopt; name && child->columnIndex(*name)) {
      plan.child = true;
      plan.childColumns.push_back(*child->columnIndex(*name));
    } else {
      unknownAttribute(entity, attribute);
    }
  }
  return plan;
}

namespace {

// The SQL of an attribute read (its bound values appended to `bindings`): the posting rows,
// joined with the text table and the child only when the plan, a condition or a sort key
// names them.
std::string attributeQuery(sqlite::Connection& db, const Schema& schema, const EntityDescription& entity,
                           const std::vector<Condition>& predicate, const std::vector<SortDescriptor>& sortBy,
                           std::optional<std::int64_t> limit, const AttributePlan& plan,
                           std::vector<StoreValue>& bindings) {
  const EntityDescription* child = entity.childEntity.empty() ? nullptr : schema.entity(entity.childEntity);
  // A child named just in a condition or a sort key still has to be joined, though none of its
  // columns are selected.
  bool joinChild = child && plan.child;
  for (const auto& condition : predicate) joinChild = joinChild || (child && namesChild(entity, condition.attribute));
  for (const auto& sort : sortBy) joinChild = joinChild || (child && namesChild(entity, sort.attribute));

  auto detached = [&](std::string_view attribute) {
    auto column = entity.columnIndex(attribute);
    return column && entity.columns[*column].detached;
  };
  bool joinTexts = false;
  for (const auto index : plan.columns) joinTexts = joinTexts || entity.columns[index].detached;
  for (const auto& condition : predicate) joinTexts = joinTexts || detached(condition.attribute);
  for (const auto& sort : sortBy) joinTexts = joinTexts || detached(sort.attribute);

  // Readers count columns from here: the id at 0, then the plan's columns in the plan's order,
  // then the child's id and its planned columns. With two planned columns the child's id is at 3.
  std::string columns = "t.\"id\"";
  for (const auto index : plan.columns) {
    columns += (entity.columns[index].detached ? ", x." : ", t.") + quoted(entity.columns[index].name);
  }
  if (plan.child) {
    columns += ", c.\"id\"";
    for (const auto index : plan.childColumns) columns += ", c." + quoted(child->columns[index].name);
  }
  std::string from = " FROM " + quoted(entity.name) + " t";
  if (joinTexts) from += " LEFT JOIN " + quoted(entity.textTable) + " x ON x.\"id\" = t.\"id\"";
  if (joinChild) from += " LEFT JOIN " + quoted(child->name) + " c ON c." + quoted(child->parentColumn) + " = t.\"id\"";
  // The child is handed on when it is joined, so no expression can name the alias c without its
  // table.
  std::string sql = "SELECT " + columns + from +
                    filterAndOrder(db, entity, joinChild ? child : nullptr, predicate, sortBy, bindings);
  if (limit) {
    sql += " LIMIT ?";
    bindings.push_back(std::max<std::int64_t>(*limit, 0));
  }
  return sql;
}

}  // namespace

void ModelContext::runAttributeQuery(const EntityDescription& entity, const std::vector<Condition>& predicate,
                                     const std::vector<SortDescriptor>& sortBy, std::optional<std::int64_t> limit,
                                     const AttributePlan& plan,
                                     const std::function<void(const sqlite::Statement&)>& row) {
  // Calls `row` for each stored row without making records, so edits pending in this context do
  // not show.
  std::vector<StoreValue> bindings;
  const std::string sql = attributeQuery(connection(), core_->schema, entity, predicate, sortBy, limit, plan, bindings);
  auto& statement = connection().prepare(sql);
  for (std::size_t i = 0; i < bindings.size(); ++i) bindValue(statement, static_cast<int>(i) + 1, bindings[i]);
  try {
    while (statement.step()) row(statement);
  } catch (...) {
    // A statement stopped half-way keeps its read open, so it is reset even when the callback
    // throws.
    statement.reset();
    throw;
  }
  statement.reset();
}

std::shared_ptr<PersistentModel> ModelContext::materialize(const EntityDescription& entity,
                                                           const sqlite::Statement& row, int firstColumn) {
  // Turns one row into the record that stands for it. An object already registered is used again,
  // so callers holding the record see the same one. firstColumn is 0 for the record itself and the
  // child's position when this calls itself.
  const std::int64_t rowID = row.integer(firstColumn);
  const int attributes = firstColumn + 1;
  // For a record at 0 with three attributes, these lie at 1 to 3, the parent row at 4 and the
  // child's id at 5. Without a parent column the child's id moves up to 4.
  const int parentColumn = attributes + static_cast<int>(entity.columns.size());
  const PersistentIdentifier id{entity.name, rowID};

  std::shared_ptr<PersistentModel> model;
  // Tells whether the object now shows the stored row; links are updated only if it does, so
  // pending edits keep theirs.
  bool fresh = false;
  if (auto found = registered(id)) {
    model = std::move(found);
    // A record without pending changes takes what the store holds now, so saves of
    // other contexts show; pending changes win over the stored row.
    if (!model->hasChanges()) {
      model->readAttributes(row, attributes);
      fresh = true;
    }
  } else {
    model = entity.make();
    model->readAttributes(row, attributes);
    model->rowID_ = rowID;
    model->context_ = this;
    registry_[id] = model;
    fresh = true;
    // The new record is held by `model`, so the sweep cannot take its entry.
    if (registry_.size() >= releaseThreshold_) releaseUnused();
  }

  // Does not apply to a child read along with its parent: the query does not select its parent
  // column, and the outer call sets that link.
  if (fresh && !entity.parentColumn.empty() && firstColumn == 0) {
    model->parentRow_ = row.isNull(parentColumn) ? 0 : row.integer(parentColumn);
    auto parent = model->parent_.lock();
    // The store names another parent now, so the old link is dropped before a new one is looked
    // up.
    if (parent && parent->rowID_ != model->parentRow_) model->parent_.reset();
    if (model->parentRow_ > 0 && !model->parent_.lock()) {
      const auto* parentEntity = core_->schema.entity(entity.parentEntity);
      if (parentEntity) {
        // Links to the parent if it is loaded already. Otherwise the row number is enough, and
        // linkedParent loads the parent when asked.
        if (auto found = registered({parentEntity->name, model->parentRow_})) model->parent_ = found;
      }
    }
  }

  if (!entity.childEntity.empty()) {
    const auto* child = core_->schema.entity(entity.childEntity);
    const int childColumn = parentColumn + (entity.parentColumn.empty() ? 0 : 1);
    std::shared_ptr<PersistentModel> childModel;
    // A NULL id means that the left join found no child.
    if (child && !row.isNull(childColumn)) childModel = materialize(*child, row, childColumn);
    if (fresh) {
      if (childModel && !childModel->hasChanges()) {
        childModel->parent_ = model;
        childModel->parentRow_ = rowID;
      }
      // A changed score whose posting object was let go belongs to this one: same row.
      if (childModel && childModel->hasChanges() && childModel->parent_.expired() && childModel->parentRow_ == rowID) {
        childModel->parent_ = model;
      }
      // A child with pending edits may have been moved to another parent here, and the stored row
      // must not pull it back. No child in the row clears the link.
      if (!childModel || !childModel->hasChanges() || childModel->parent_.lock() == model) model->child_ = childModel;
    }
  }
  return model;
}

std::vector<std::shared_ptr<PersistentModel>> ModelContext::runQuery(const EntityDescription& entity,
                                                                     const Query& query) {
  auto& statement = connection().prepare(query.sql);
  for (std::size_t i = 0; i < query.bindings.size(); ++i) bindValue(statement, static_cast<int>(i) + 1, query.bindings[i]);
  // Also keeps the records alive during the loop, as the registry holds them weakly and a sweep
  // may run between rows.
  std::vector<std::shared_ptr<PersistentModel>> out;
  try {
    while (statement.step()) out.push_back(materialize(entity, statement, 0));
  } catch (...) {
    statement.reset();
    throw;
  }
  statement.reset();
  return out;
}

StoreValue ModelContext::valueOf(const PersistentModel& model, std::string_view attribute) const {
  // The counterpart of attributeExpression in memory. Both must give a name the same meaning, or a
  // record with pending edits would be judged differently from a stored one.
  const auto& entity = model.entity();
  if (auto column = entity.columnIndex(attribute)) return model.attributeValue(*column);
  // For an unsaved record this is the temporary row.
  if (attribute == kIdentifierAttribute) return model.rowID_;
  if (!entity.childRelationship.empty() && attribute == entity.childRelationship) {
    return model.child_ ? StoreValue(model.child_->rowID_) : StoreValue();
  }
  if (auto name = childAttributeName(entity, attribute)) {
    if (!model.child_) return StoreValue();
    if (auto column = model.child_->entity().columnIndex(*name)) return model.child_->attributeValue(*column);
  }
  if (!entity.parentColumn.empty() && attribute == entity.parentColumn) {
    auto parent = model.parent_.lock();
    // A live parent gives its present row, even a temporary one; otherwise the remembered row is
    // used, where 0 stands for no parent.
    const std::int64_t row = parent ? parent->rowID_ : model.parentRow_;
    return parent || row > 0 ? StoreValue(row) : StoreValue();
  }
  unknownAttribute(entity, attribute);
}

bool ModelContext::matches(const PersistentModel& model, const std::vector<Condition>& predicate) const {
  // Applies the conditions as filterAndOrder writes them in SQL. No conditions at all match any
  // record.
  for (const auto& condition : predicate) {
    const StoreValue value = valueOf(model, condition.attribute);
    const bool null = std::holds_alternative<std::monostate>(value);
    bool ok = false;
    switch (condition.comparison) {
      case Comparison::equal: ok = compareValues(value, condition.value) == 0; break;
      case Comparison::notEqual: ok = compareValues(value, condition.value) != 0; break;
      // compareValues ranks an absent value below the others, but in SQL NULL < 5 does not hold.
      // Without the null test, a record lacking the attribute would pass here and not in the
      // store.
      case Comparison::less: ok = !null && compareValues(value, condition.value) < 0; break;
      case Comparison::lessOrEqual: ok = !null && compareValues(value, condition.value) <= 0; break;
      case Comparison::greater: ok = !null && compareValues(value, condition.value) > 0; break;
      case Comparison::greaterOrEqual: ok = !null && compareValues(value, condition.value) >= 0; break;
      case Comparison::isNull: ok = null; break;
      case Comparison::isNotNull: ok = !null; break;
      case Comparison::oneOf:
        // An absent value is in no list, as with IN in SQL.
        ok = !null && std::any_of(condition.choices.begin(), condition.choices.end(),
                                  [&](const StoreValue& choice) { return compareValues(value, choice) == 0; });
        break;
    }
    if (!ok) return false;
  }
  return true;
}

void ModelContext::sortModels(std::vector<std::shared_ptr<PersistentModel>>& models,
                              const std::vector<SortDescriptor>& sortBy) const {
  // Each record's values are read once: a text sorted by language compares by its key,
  // which takes a collation to make. An absent text has no key and stays first.
  std::vector<std::optional<TextSortKeys>> textKeys(sortBy.size());
  // One set of keys per sort entry that names a locale; the others stay empty and their values
  // compare as they are.
  for (std::size_t i = 0; i < sortBy.size(); ++i) {
    if (sortBy[i].textLocale) textKeys[i].emplace(*sortBy[i].textLocale);
  }
  struct Keyed {
    std::vector<StoreValue> values;
    std::shared_ptr<PersistentModel> model;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(models.size());
  for (auto& model : models) {
    // The records are moved out of the caller's vector, which is filled again in the new order at
    // the end.
    Keyed entry{{}, std::move(model)};
    for (std::size_t i = 0; i < sortBy.size(); ++i) {
      StoreValue value = valueOf(*entry.model, sortBy[i].attribute);
      if (const auto* text = std::get_if<std::string>(&value); text && textKeys[i]) value = textKeys[i]->key(*text);
      entry.values.push_back(std::move(value));
    }
    keyed.push_back(std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    for (std::size_t i = 0; i < sortBy.size(); ++i) {
      const auto c = compareValues(a.values[i], b.values[i]);
      if (c == 0 || c == std::partial_ordering::unordered) continue;
      // Reverse order turns the whole comparison round, so absent values come last, as they do
      // with DESC in SQLite.
      return sortBy[i].order == SortOrder::forward ? c < 0 : c > 0;
    }
    // Temporary rows count down, so among equals unsaved records come before stored ones, the
    // latest insert first.
    return a.model->rowID_ < b.model->rowID_;
  });
  models.clear();
  for (auto& entry : keyed) models.push_back(std::move(entry.model));
}

std::vector<std::shared_ptr<PersistentModel>> ModelContext::fetchModels(const EntityDescription& entity,
                                                                        const std::vector<Condition>& predicate,
                                                                        const std::vector<SortDescriptor>& sortBy,
                                                                        std::optional<std::int64_t> limit,
                                                                        const Filter& filter) {
  const bool pending = hasChanges();
  // When SQL alone can answer, it applies the limit too. Otherwise the limit waits: with rows A, B
  // and C, a limit of 2 and A deleted here, a limit in SQL would leave just B.
  const bool inMemory = pending || static_cast<bool>(filter);
  auto rows = runQuery(entity, makeQuery(entity, predicate, sortBy, inMemory ? std::nullopt : limit));
  if (!inMemory) return rows;

  std::vector<std::shared_ptr<PersistentModel>> out;
  out.reserve(rows.size());
  std::unordered_set<const PersistentModel*> seen;
  // A record whose score has pending changes is judged on them too (conditions may name
  // the score's attributes).
  auto changedHere = [](const PersistentModel& m) { return m.hasChanges() || (m.child_ && m.child_->hasChanges()); };
  for (auto& m : rows) {
    // Noted before the tests below, so a record turned down here is not judged again among the
    // changed ones.
    seen.insert(m.get());
    if (m->deleted_) continue;
    // Other rows were judged by SQLite on the values they still have.
    if (changedHere(*m) && !matches(*m, predicate)) continue;
    out.push_back(std::move(m));
  }
  if (pending) {
    // Finds records whose stored row fails the conditions but whose edited values meet them; the
    // query could not return those.
    for (const auto& changed : changed_) {
      auto m = changed;
      // A changed score stands for its posting, loaded again when nobody holds it.
      if (&m->entity() != &entity && m->entity().name == entity.childEntity) {
        // Read first, because m is replaced by its parent on the next line and the row is needed
        // if that parent is gone.
        const std::int64_t parentRow = m->parentRow_;
        m = m->parent_.lock();
        if (!m && parentRow > 0) m = modelWithID(entity, parentRow);
      }
      if (!m || &m->entity() != &entity || m->deleted_ || seen.count(m.get()) || !matches(*m, predicate)) continue;
      seen.insert(m.get());
      out.push_back(std::move(m));
    }
    // Unsaved records have no row yet, so the list is the one place to find them.
    for (const auto& m : inserted_) {
      if (&m->entity() != &entity || seen.count(m.get()) || !matches(*m, predicate)) continue;
      out.push_back(m);
    }
    // Added records stand at the end and edited values may have changed places, so the order is
    // made anew. With just a filter, the order from SQL still holds.
    sortModels(out, sortBy);
  }
  if (filter) {
    // Runs before the limit, so records the filter rejects do not use up places.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const auto& m) { return !filter(*m); }), out.end());
  }
  if (limit && static_cast<std::int64_t>(out.size()) > std::max<std::int64_t>(*limit, 0)) {
    out.resize(static_cast<std::size_t>(std::max<std::int64_t>(*limit, 0)));
  }
  return out;
}

std::int64_t ModelContext::countModels(const EntityDescription& entity, const std::vector<Condition>& predicate,
                                       std::optional<std::int64_t> limit) {
  // Pending edits can change which records match, so the count then goes through a full fetch.
  if (hasChanges()) return static_cast<std::int64_t>(fetchModels(entity, predicate, {}, limit, {}).size());
  // Only the row ids, joined with just what the conditions name: a count never reads the
  // columns of a whole record (nor the posting texts).
  std::vector<StoreValue> bindings;
  const std::string inner =
      attributeQuery(connection(), core_->schema, entity, predicate, {}, limit, AttributePlan(), bindings);
  // The limit sits inside the subquery and so caps the count: 25 matching rows with a limit of 10
  // count as 10.
  auto& statement = connection().prepare("SELECT COUNT(*) FROM (" + inner + ")");
  for (std::size_t i = 0; i < bindings.size(); ++i) bindValue(statement, static_cast<int>(i) + 1, bindings[i]);
  statement.step();
  const std::int64_t count = statement.integer(0);
  statement.reset();
  return count;
}

std::shared_ptr<PersistentModel> ModelContext::modelWithID(const EntityDescription& entity, std::int64_t rowID) {
  if (auto found = registered({entity.name, rowID})) {
    if (found->deleted_) return nullptr;
    // An unsaved or edited record is returned as it stands. An unchanged one goes on to the query,
    // which refreshes it or shows that its row is gone.
    if (rowID <= 0 || found->hasChanges()) return found;
  }
  // A temporary row exists in the registry alone, so there is nothing to ask the store.
  if (rowID <= 0) return nullptr;
  auto rows = runQuery(entity, makeQuery(entity, {Attribute(std::string(kIdentifierAttribute)) == rowID}, {}, 1));
  if (rows.empty() || rows.front()->deleted_) return nullptr;
  return rows.front();
}

std::shared_ptr<PersistentModel> ModelContext::uniqueModel(const EntityDescription& entity, StoreValue value) {
  // Looks at the first unique column and no further. Going through fetchModels means that unsaved
  // and edited records are found by their present value.
  for (std::size_t column = 0; column < entity.columns.size(); ++column) {
    if (!entity.columns[column].unique) continue;
    auto rows = fetchModels(entity, {Attribute(std::string(entity.columns[column].name)) == value}, {}, 1, {});
    return rows.empty() ? nullptr : rows.front();
  }
  throw std::invalid_argument("A " + std::string(entity.name) + " has no unique attribute.");
}

// ---- container ----

std::shared_ptr<ModelContainer> ModelContainer::open(const std::filesystem::path& file, Schema schema,
                                                     std::shared_ptr<MainExecutor> mainExecutor) {
  auto core = std::make_shared<StoreCore>();
  core->path = file;
  core->schema = std::move(schema);
  core->mainExecutor = std::move(mainExecutor);
  // postSaved takes its weak reference from here, so it must be set before the first save.
  core->self = core;

  // Used for setting up the file and closed on return; contexts open connections of their own.
  sqlite::Connection db(file.string());
  try {
    auto readVersion = [&] {
      auto& statement = db.prepare("PRAGMA user_version");
      statement.step();
      const auto version = statement.integer(0);
      statement.reset();
      return version;
    };
    // A first look without the write lock, so opening a store that is up to date does not wait for
    // a writer.
    if (readVersion() < core->schema.version) {
      db.execute("BEGIN IMMEDIATE");
      try {
        // Read again under the write lock, as another connection may have upgraded the file in
        // between.
        const auto version = readVersion();
        if (version < core->schema.version) {
          for (const auto* entity : core->schema.entities) {
            // Tables that exist are left as they are, so changes to their columns are a
            // migration's work. AUTOINCREMENT keeps SQLite from using a deleted row's id again, so
            // an old identifier cannot come to mean another record.
            std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(entity->name) + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
            for (const auto& c : entity->columns) {
              if (c.detached) continue;
              sql += ", " + quoted(c.name) + " " + std::string(c.declaration);
              // The constraint also covers what checkUnique cannot see: a value saved by another
              // connection after the check.
              if (c.unique) sql += " UNIQUE";
            }
            if (!entity->parentColumn.empty()) {
              sql += ", " + quoted(entity->parentColumn) + " INTEGER REFERENCES " + quoted(entity->parentEntity) +
                     "(\"id\") ON DELETE CASCADE";
            }
            sql += ")";
            db.execute(sql.c_str());
            if (entity->hasDetachedColumns()) {
              std::string texts = "CREATE TABLE IF NOT EXISTS " + quoted(entity->textTable) +
                                  " (\"id\" INTEGER PRIMARY KEY REFERENCES " + quoted(entity->name) +
                                  "(\"id\") ON DELETE CASCADE";
              for (const auto& c : entity->columns) {
                if (c.detached) texts += ", " + quoted(c.name) + " " + std::string(c.declaration);
              }
              texts += ")";
              db.execute(texts.c_str());
            }
          }
          // A new file starts at the current version; an older one moves its stored rows.
          if (version > 0) {
            // From version 2 to 5 this runs the migrations from 2, 3 and 4, in that order. A step
            // without one is passed over. New tables are there already, so a migration can fill
            // them.
            for (int step = static_cast<int>(version); step < core->schema.version; ++step) {
              for (const auto& migration : core->schema.migrations) {
                if (migration.from == step && migration.run) migration.run(db);
              }
            }
          }
          // A program constant, not input: PRAGMA takes no bound parameters.
          db.execute(("PRAGMA user_version = " + std::to_string(core->schema.version)).c_str());
        }
        db.execute("COMMIT");
      } catch (...) {
        if (db.inTransaction()) db.execute("ROLLBACK");
        throw;
      }
    } else if (readVersion() > core->schema.version) {
      throw StoreError(StoreError::Kind::cannotOpen,
                       "The store was written by a newer version of Korvani (schema " + std::to_string(readVersion()) +
                           ").");
    }
    // Indexes only speed reads up, so they need no new version: an index a later build
    // added is made at the first open that lacks it, and an older build reads the file as
    // before. When each is there already this costs a lookup.
    for (const auto* entity : core->schema.entities) {
      // Runs at every open, so each statement must accept an index that is already there.
      for (const auto index : entity->indexes) db.execute(std::string(index).c_str());
    }
  } catch (const StoreError& error) {
    // Whatever failed during set-up, the caller sees one kind of error, with the original text and
    // SQLite code kept.
    throw StoreError(StoreError::Kind::cannotOpen, error.what(), error.sqliteCode());
  }
  return std::shared_ptr<ModelContainer>(new ModelContainer(std::move(core)));
}

// Dropped while the container's other members still stand, because the main context's destructor
// makes its last save.
ModelContainer::~ModelContainer() { mainContext_.reset(); }

ModelContext& ModelContainer::mainContext() {
  // Made on first use and without a lock, so calls must come from one thread. Its autosave is
  // switched on here.
  if (!mainContext_) {
    mainContext_ = std::make_unique<ModelContext>(core_);
    mainContext_->setAutosaveEnabled(true);
  }
  return *mainContext_;
}

SaveObservation ModelContainer::observeSaves(std::function<void(const StoreSaved&)> observer) {
  // The lock covers both the new id and the entry, as observers may be added or cancelled while a
  // notice copies the list. The returned observation carries the id that cancel needs.
  std::lock_guard lock(core_->mutex);
  const auto id = core_->nextObserver++;
  core_->observers.emplace(id, std::move(observer));
  return SaveObservation(core_, id);
}

}  // namespace korvani
