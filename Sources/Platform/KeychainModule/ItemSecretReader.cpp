/*
 * Fetches secrets from the desktop's Secret Service over private D-Bus connections, each carrying
 * its own encrypted session. A call takes a link from the idle queue or opens a new one, which
 * means match rules, a greeting and then a key agreement. It sends its question, reports the
 * signals queued before the answer, and reads the answer. A link belongs to one call at a time, so
 * its use needs no lock; the mutex guards just the idle queue and the generation counter. A link
 * goes back to the queue only after an answer that shows connection and session still work;
 * otherwise its destruction closes the connection.
 */
#include "Platform/KeychainModule/ItemSecretReader.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "Platform/KeychainModule/SecretTransfer.h"

namespace korvani::platform {

namespace {

constexpr const char* serviceName = "org.freedesktop.secrets";
// Settles the form of the whole exchange in open(): our public key goes out as a byte array inside
// a variant, and theirs comes back the same way.
constexpr const char* algorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr std::size_t keptIdle = 8;

// Owns one reference to a libdbus message. Null is allowed, since libdbus gives null when memory
// runs out or no reply came, so users test `value` first. Copying is ruled out because two owners
// would release the same reference twice.
struct Message {
  DBusMessage* value = nullptr;
  explicit Message(DBusMessage* taken) : value(taken) {}
  ~Message() {
    if (value) dbus_message_unref(value);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

// libdbus requires an error to be initialised before it is passed in. The name and message belong
// to this object, so a string_view of them is good only while it lives; text that must outlast it
// is copied into a std::string.
struct Error {
  DBusError value;
  Error() { dbus_error_init(&value); }
  ~Error() { dbus_error_free(&value); }
  bool set() const { return dbus_error_is_set(&value); }
};

// The bytes of an "ay" the iterator stands on; empty when it stands on something else.
std::span<const std::uint8_t> bytesAt(DBusMessageIter& at) {
  // The element type may be asked only of an array, so the order of the two tests matters.
  if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&at) != DBUS_TYPE_BYTE) {
    return {};
  }
  DBusMessageIter elements;
  dbus_message_iter_recurse(&at, &elements);
  const std::uint8_t* data = nullptr;
  int count = 0;
  dbus_message_iter_get_fixed_array(&elements, &data, &count);
  // The span points into the message's own memory: it must not outlive the message. An empty array
  // also gives an empty span, so callers can't tell it from a wrong type.
  return {data, static_cast<std::size_t>(count)};
}

// What an error answer says about the service; refused for the item's own refusals.
ItemSecretReader::Result::Kind kindOf(std::string_view name) {
  using Kind = ItemSecretReader::Result::Kind;
  if (name == "org.freedesktop.Secret.Error.IsLocked") return Kind::locked;
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    return Kind::unanswered;
  }
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) return Kind::absent;
  // NoSession belongs here although the connection may be fine: the link's session is useless, and
  // this kind makes callers drop the link. A service the bus knows but failed to start, say
  // Spawn.ChildExited, is unavailable, while ServiceUnknown is absent.
  if (name == "org.freedesktop.Secret.Error.NoSession" || name == DBUS_ERROR_DISCONNECTED ||
      name.starts_with("org.freedesktop.DBus.Error.Spawn.")) {
    return Kind::unavailable;
  }
  // Any name not listed above lands here, even an empty one. Callers that must tell "no error
  // name" from a refusal test for the empty name before they call.
  return Kind::refused;
}

// Asks the service for its collections and waits for the answer (a refusal is an answer
// too): secret when one came, else why none did.
ItemSecretReader::Result greet(DBusConnection* connection, int answerTime) {
  using Kind = ItemSecretReader::Result::Kind;
  Message call(dbus_message_new_method_call(serviceName, "/org/freedesktop/secrets", DBUS_INTERFACE_PROPERTIES, "Get"));
  const char* interface = "org.freedesktop.Secret.Service";
  const char* property = "Collections";
  if (!call.value || !dbus_message_append_args(call.value, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                               DBUS_TYPE_INVALID)) {
    return {Kind::unavailable, std::nullopt, {}};
  }
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(connection, call.value, answerTime, &error.value));
  if (reply.value) return {Kind::secret, std::nullopt, {}};
  const std::string_view name = error.set() && error.value.name ? error.value.name : "";
  const std::string detail = error.set() && error.value.message ? error.value.message : "";
  const Kind kind = name.empty() ? Kind::unavailable : kindOf(name);
  // An error from the service still proves that it has handled a message from this connection,
  // which is all the greeting is for. AccessDenied, for instance, maps to refused and so counts as
  // success here.
  if (kind == Kind::refused || kind == Kind::locked) return {Kind::secret, std::nullopt, {}};
  return {kind, std::nullopt, detail};
}

}  // namespace

// One connection with the session and key agreed on it; the three are useless apart, so they live
// and die together. `generation` is the reader's counter as it stood when opening began, and
// giveBack() compares it.
struct ItemSecretReader::Link {
  DBusConnection* connection = nullptr;
  std::uint64_t generation = 0;
  std::string session;
  SecretTransfer::Key key{};

  ~Link() {
    if (connection) {
      // libdbus wants a private connection closed by its owner before the last reference goes;
      // unref alone is not enough.
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }

  // Every message that came before the last answer is waiting in the connection's queue
  // (nothing here dispatches); each signal among them is reported, but for the bus's own
  // notices other than a change of owner: the bus greets every new connection with
  // NameAcquired, and counting it would distrust the remembered item after each one.
  void reportQueued(const std::function<void()>& signalSeen) const {
    // Popping hands over the reference, so each message is released below, whether it was reported
    // or not.
    while (DBusMessage* queued = dbus_connection_pop_message(connection)) {
      if (dbus_message_get_type(queued) == DBUS_MESSAGE_TYPE_SIGNAL &&
          (!dbus_message_has_sender(queued, DBUS_SERVICE_DBUS) ||
           dbus_message_is_signal(queued, DBUS_INTERFACE_DBUS, "NameOwnerChanged"))) {
        signalSeen();
      }
      dbus_message_unref(queued);
    }
  }
};

// Either a link, or the reason there is none: `failure` and `detail` matter only when `link` is
// null.
struct ItemSecretReader::Opened {
  std::unique_ptr<Link> link;
  Result::Kind failure = Result::Kind::unavailable;
  std::string detail;
};

// Stores the time limit as a count of milliseconds in an int, the form libdbus takes. No
// connection is made here; the first call does that. libdbus's thread support is set up first, as
// reads may run on several threads at once.
ItemSecretReader::ItemSecretReader(std::vector<std::string> matchRules, std::function<void()> signalSeen,
                                   std::chrono::milliseconds answerTime)
    : matchRules_(std::move(matchRules)),
      signalSeen_(std::move(signalSeen)),
      answerTime_(static_cast<int>(answerTime.count())) {
  dbus_threads_init_default();
}

// Defined here, where Link is a complete type: destroying the idle queue deletes links, which the
// header can't do with its forward declaration.
ItemSecretReader::~ItemSecretReader() = default;

ItemSecretReader::Opened ItemSecretReader::open() {
  auto link = std::make_unique<Link>();
  {
    std::lock_guard lock(mutex_);
    // Read before connecting, so that a forgetConnections() during the slow steps below also
    // covers this link. If 3 is read here and the counter then goes to 4, giveBack() drops the
    // link after its first use.
    link->generation = generation_;
  }
  Error error;
  // Looks at `error` at the moment it is called; the detail stays empty when the step that failed
  // was not one that fills it.
  const auto failed = [&](Result::Kind kind) {
    return Opened{nullptr, kind, error.set() && error.value.message ? error.value.message : ""};
  };
  // A private connection: the shared one may be another library's, and closing it here
  // would be closing theirs.
  link->connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error.value);
  if (!link->connection) return failed(Result::Kind::absent);
  // libdbus otherwise ends the whole process when a connection obtained from dbus_bus_get_private
  // is lost.
  dbus_connection_set_exit_on_disconnect(link->connection, FALSE);
  // The rules go in before the greeting, so signals sent while the session is being made are
  // already queued for this link.
  for (const auto& rule : matchRules_) {
    dbus_bus_add_match(link->connection, rule.c_str(), &error.value);  // blocks until the bus has it
    if (error.set()) return failed(Result::Kind::unavailable);
  }

  // GNOME Keyring 42 learns who a caller is only after it has dispatched that caller's
  // first message; when it is busy, an OpenSession sent first can be handled before that,
  // and the daemon aborts, taking the user's keyring down with it. A question answered
  // first (any one would do) makes sure the service knows this connection.
  if (auto greeted = greet(link->connection, answerTime_); greeted.kind != Result::Kind::secret) {
    return Opened{nullptr, greeted.kind, std::move(greeted.detail)};
  }

  // Comes after the greeting, so an absent or silent service costs no key work.
  const auto transfer = SecretTransfer::make();
  if (!transfer) return failed(Result::Kind::unavailable);
  Message call(dbus_message_new_method_call(serviceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                            "OpenSession"));
  if (!call.value) return failed(Result::Kind::unavailable);
  DBusMessageIter arguments, variant, array;
  dbus_message_iter_init_append(call.value, &arguments);
  const char* name = algorithm;
  const auto& ours = transfer->publicKey();
  const std::uint8_t* ourBytes = ours.data();
  // Builds the arguments (s, v), the variant holding "ay". Containers close from the inside out.
  // After a failure partway the message can't be sent, only released, which `call` does on return.
  if (!dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &name) ||
      !dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, "ay", &variant) ||
      !dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array) ||
      !dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &ourBytes, static_cast<int>(ours.size())) ||
      !dbus_message_iter_close_container(&variant, &array) ||
      !dbus_message_iter_close_container(&arguments, &variant)) {
    return failed(Result::Kind::unavailable);
  }
  Message reply(dbus_connection_send_with_reply_and_block(link->connection, call.value, answerTime_, &error.value));
  if (!reply.value) {
    const std::string_view name = error.set() && error.value.name ? error.value.name : "";
    const Result::Kind kind = name.empty() ? Result::Kind::unavailable : kindOf(name);
    // A refusal here is about the session, not about an item. Passed on as refused, it would tell
    // read()'s caller that the item is gone, so refused and locked both become unavailable.
    return failed(kind == Result::Kind::refused || kind == Result::Kind::locked ? Result::Kind::unavailable : kind);
  }
  link->reportQueued(signalSeen_);

  DBusMessageIter answer, output;
  // The answer must be a variant with the service's public key, followed by the session's object
  // path; anything else gives no link.
  if (!dbus_message_iter_init(reply.value, &answer) || dbus_message_iter_get_arg_type(&answer) != DBUS_TYPE_VARIANT) {
    return failed(Result::Kind::unavailable);
  }
  dbus_message_iter_recurse(&answer, &output);
  const auto theirs = bytesAt(output);
  if (theirs.empty() || !dbus_message_iter_next(&answer) ||
      dbus_message_iter_get_arg_type(&answer) != DBUS_TYPE_OBJECT_PATH) {
    return failed(Result::Kind::unavailable);
  }
  const char* session = nullptr;
  // The path is lent by the reply, as are the bytes of `theirs`; both are used or copied before
  // `reply` is released at the end of this method.
  dbus_message_iter_get_basic(&answer, &session);
  const auto key = transfer->agree(theirs);
  if (!key || !session) return failed(Result::Kind::unavailable);
  link->session = session;
  link->key = *key;
  return Opened{std::move(link), Result::Kind::secret, {}};
}

// Removing the link from the queue is what makes it the caller's alone. The lock is released
// before open(), so one thread's wait for the service doesn't hold up others that could use an
// idle link.
ItemSecretReader::Opened ItemSecretReader::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // The one idle longest, so every kept connection is read from (and its queue of
      // signals emptied) in turn.
      auto link = std::move(idle_.front());
      idle_.pop_front();
      return Opened{std::move(link), Result::Kind::secret, {}};
    }
  }
  return open();
}

void ItemSecretReader::giveBack(std::unique_ptr<Link> link) {
  // Declared before the lock, so it is destroyed after the mutex is released and closing a
  // connection never happens under the lock. The `link` parameter likewise outlives the lock when
  // the next check returns early.
  std::unique_ptr<Link> surplus;
  std::lock_guard lock(mutex_);
  if (link->generation != generation_) return;
  idle_.push_back(std::move(link));
  // An idle connection still collects the service's signals until its next read, so no
  // more are kept than reads run at once in a busy moment (making one costs a key
  // agreement, far more than a read).
  if (idle_.size() > keptIdle) {
    surplus = std::move(idle_.front());
    idle_.pop_front();
  }
}

// Links in use can't be reached from here; raising the counter makes giveBack() turn them away
// later. The idle ones are swapped into `dropped`, which is declared before the lock so that they
// close after it is released.
void ItemSecretReader::forgetConnections() {
  std::deque<std::unique_ptr<Link>> dropped;
  std::lock_guard lock(mutex_);
  ++generation_;
  dropped.swap(idle_);
}

// finish() clears `call`, so this acts just on a question nobody waited for. The body runs before
// the members are destroyed, so the call is cancelled while its connection still exists.
ItemSecretReader::Pending::~Pending() {
  if (call) {
    dbus_pending_call_cancel(call);
    dbus_pending_call_unref(call);
  }
}

// Takes the link by value: on each null return it is destroyed and its connection closed. On
// success the link moves into the Pending, which keeps the connection alive as long as the call.
std::unique_ptr<ItemSecretReader::Pending> ItemSecretReader::ask(std::unique_ptr<Link> link,
                                                                 const std::string& itemPath) {
  Message call(dbus_message_new_method_call(serviceName, itemPath.c_str(), "org.freedesktop.Secret.Item", "GetSecret"));
  const char* session = link->session.c_str();
  if (!call.value || !dbus_message_append_args(call.value, DBUS_TYPE_OBJECT_PATH, &session, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  DBusPendingCall* sent = nullptr;
  // No pending call comes back when the connection is gone.
  if (!dbus_connection_send_with_reply(link->connection, call.value, &sent, answerTime_) || !sent) {
    return nullptr;
  }
  // Sending only queues the message. Without the flush, a question from begin() might not leave
  // until finish() blocks, and the head start would be lost.
  dbus_connection_flush(link->connection);
  // Pending's constructor is private and open to this class as a friend; std::make_unique could
  // not call it.
  auto pending = std::unique_ptr<Pending>(new Pending());
  pending->link = std::move(link);
  pending->call = sent;
  return pending;
}

// Unlike take(), never falls back to open(), which would block on the greeting and the key
// agreement.
std::unique_ptr<ItemSecretReader::Pending> ItemSecretReader::begin(const std::string& itemPath) {
  std::unique_ptr<Link> link;
  {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    link = std::move(idle_.front());
    idle_.pop_front();
  }
  return ask(std::move(link), itemPath);
}

// The same path as begin() followed by finish(), except that it may open a connection. It makes
// one try: when an idle link turns out to be dead, the failure is returned, not retried.
ItemSecretReader::Result ItemSecretReader::read(const std::string& itemPath) {
  auto opened = take();
  if (!opened.link) return {opened.failure, std::nullopt, std::move(opened.detail)};
  auto pending = ask(std::move(opened.link), itemPath);
  if (!pending) return {Result::Kind::unavailable, std::nullopt, {}};
  return finish(std::move(pending));
}

ItemSecretReader::Search ItemSecretReader::search(const std::vector<std::pair<std::string, std::string>>& attributes) {
  auto opened = take();
  if (!opened.link) return {opened.failure, {}, {}, std::move(opened.detail)};
  std::unique_ptr<Link> link = std::move(opened.link);
  Message call(dbus_message_new_method_call(serviceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                            "SearchItems"));
  DBusMessageIter arguments, table, entry;
  // Once false it stays false: the later steps are skipped and the half-built message is never
  // sent. No attributes at all still gives a valid, empty table.
  bool built = call.value != nullptr;
  if (built) {
    dbus_message_iter_init_append(call.value, &arguments);
    built = dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{ss}", &table);
    for (const auto& [name, value] : attributes) {
      const char* key = name.c_str();
      const char* text = value.c_str();
      built = built && dbus_message_iter_open_container(&table, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &text) &&
              dbus_message_iter_close_container(&table, &entry);
    }
    built = built && dbus_message_iter_close_container(&arguments, &table);
  }
  if (!built) return {Result::Kind::unavailable, {}, {}, {}};
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(link->connection, call.value, answerTime_, &error.value));
  // Done before the reply is examined, so signals are reported after a failed search too.
  link->reportQueued(signalSeen_);
  if (!reply.value) {
    const std::string_view name = error.set() && error.value.name ? error.value.name : "";
    const Result::Kind kind = name.empty() ? Result::Kind::unavailable : kindOf(name);
    Search failed{kind, {}, {}, error.set() && error.value.message ? error.value.message : ""};
    // A refusal leaves the link usable, so it is kept if still connected. Other kinds drop it, as
    // the fault may lie with the connection or the session.
    if (kind == Result::Kind::refused && dbus_connection_get_is_connected(link->connection)) {
      giveBack(std::move(link));
    }
    return failed;
  }
  Search found{Result::Kind::secret, {}, {}, {}};
  DBusMessageIter answer;
  const auto paths = [](DBusMessageIter& at, std::vector<std::string>& into) {
    if (dbus_message_iter_get_arg_type(&at) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter each;
    dbus_message_iter_recurse(&at, &each);
    // At the array's end the type becomes invalid, which stops the loop; an empty array adds
    // nothing and still counts as well formed. The path is lent by the reply, so it is copied.
    while (dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_OBJECT_PATH) {
      const char* path = nullptr;
      dbus_message_iter_get_basic(&each, &path);
      into.emplace_back(path);
      dbus_message_iter_next(&each);
    }
    return true;
  };
  // Order matters: the service lists unlocked items first, then locked ones. An answer of (["/a"],
  // []) gives one unlocked path and no locked one.
  if (!dbus_message_iter_init(reply.value, &answer) || !paths(answer, found.unlocked) ||
      !dbus_message_iter_next(&answer) || !paths(answer, found.locked)) {
    return {Result::Kind::refused, {}, {}, "The Secret Service answered its search in an unknown form."};
  }
  giveBack(std::move(link));
  return found;
}

// Asks two questions in turn on one link: which collection the alias names, then whether that one
// is locked. The link goes back only when the answers could be read or the service plainly
// refused.
ItemSecretReader::Lock ItemSecretReader::defaultCollectionLock() {
  auto opened = take();
  if (!opened.link) return {opened.failure, false, std::move(opened.detail)};
  std::unique_ptr<Link> link = std::move(opened.link);
  // A failed call: why, keeping the connection when the service only refused.
  const auto failed = [&](Error& error) {
    const std::string_view name = error.set() && error.value.name ? error.value.name : "";
    const Result::Kind kind = name.empty() ? Result::Kind::unavailable : kindOf(name);
    Lock lock{kind, false, error.set() && error.value.message ? error.value.message : ""};
    // This may move `link` away, so callers of the lambda return at once and don't touch it again.
    if (kind == Result::Kind::refused && dbus_connection_get_is_connected(link->connection)) {
      giveBack(std::move(link));
    }
    return lock;
  };

  // Outlives the block below, whose reply owns the memory `path` points to; hence the copy.
  std::string collection;
  {
    Message call(dbus_message_new_method_call(serviceName, "/org/freedesktop/secrets",
                                              "org.freedesktop.Secret.Service", "ReadAlias"));
    const char* alias = "default";
    if (!call.value || !dbus_message_append_args(call.value, DBUS_TYPE_STRING, &alias, DBUS_TYPE_INVALID)) {
      return {Result::Kind::unavailable, false, {}};
    }
    Error error;
    Message reply(dbus_connection_send_with_reply_and_block(link->connection, call.value, answerTime_, &error.value));
    link->reportQueued(signalSeen_);
    if (!reply.value) return failed(error);
    const char* path = nullptr;
    if (!dbus_message_get_args(reply.value, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) || !path) {
      return {Result::Kind::refused, false, "The Secret Service answered ReadAlias in an unknown form."};
    }
    collection = path;
  }
  if (collection == "/") {  // no default collection: nothing is locked, nothing is stored
    giveBack(std::move(link));
    return {Result::Kind::secret, false, {}, false};
  }

  Message call(dbus_message_new_method_call(serviceName, collection.c_str(), DBUS_INTERFACE_PROPERTIES, "Get"));
  const char* interface = "org.freedesktop.Secret.Collection";
  const char* property = "Locked";
  if (!call.value || !dbus_message_append_args(call.value, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                               DBUS_TYPE_INVALID)) {
    return {Result::Kind::unavailable, false, {}};
  }
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(link->connection, call.value, answerTime_, &error.value));
  link->reportQueued(signalSeen_);
  if (!reply.value) return failed(error);
  DBusMessageIter answer, value;
  // libdbus writes a full dbus_bool_t, which is wider than a C++ bool, so the value must be read
  // into this type.
  dbus_bool_t locked = FALSE;
  if (!dbus_message_iter_init(reply.value, &answer) || dbus_message_iter_get_arg_type(&answer) != DBUS_TYPE_VARIANT) {
    return {Result::Kind::refused, false, "The Secret Service answered for Locked in an unknown form."};
  }
  // Properties.Get wraps its value in a variant, so the boolean sits one level down.
  dbus_message_iter_recurse(&answer, &value);
  if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) {
    return {Result::Kind::refused, false, "The Secret Service answered for Locked in an unknown form."};
  }
  dbus_message_iter_get_basic(&value, &locked);
  giveBack(std::move(link));
  return {Result::Kind::secret, locked != FALSE, {}};
}

// Waits, reports the queued signals, and only then judges the reply. It falls into one of three
// cases: a struct to decrypt, an error to classify, or neither, which is unavailable and drops the
// link.
ItemSecretReader::Result ItemSecretReader::finish(std::unique_ptr<Pending> pending) {
  std::unique_ptr<Link> link = std::move(pending->link);
  // When time runs out, libdbus completes the call with an error message of its own (NoReply), so
  // a timeout reaches the error branch below and becomes unanswered.
  dbus_pending_call_block(pending->call);
  Message reply(dbus_pending_call_steal_reply(pending->call));
  // Cleared so that Pending's destructor leaves it alone: `link` is a local by now and is
  // destroyed before `pending`.
  dbus_pending_call_unref(std::exchange(pending->call, nullptr));
  link->reportQueued(signalSeen_);

  Result result{Result::Kind::refused, std::nullopt, {}};
  bool keep = false;
  DBusMessageIter answer, secret;
  const bool answered = reply.value && dbus_message_get_type(reply.value) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (answered && dbus_message_iter_init(reply.value, &answer) &&
      dbus_message_iter_get_arg_type(&answer) == DBUS_TYPE_STRUCT) {
    dbus_message_iter_recurse(&answer, &secret);  // (session, parameters, value, content type)
    // The first step skips the session path and lands on the parameters, which hold the IV; the
    // second lands on the encrypted value. If either is missing, `secret` stays empty.
    if (dbus_message_iter_next(&secret)) {
      const auto iv = bytesAt(secret);
      if (dbus_message_iter_next(&secret)) result.secret = SecretTransfer::decrypt(link->key, iv, bytesAt(secret));
    }
    // An answer this session cannot open says nothing about the item: the session is
    // dropped and the next read makes another.
    result.kind = result.secret ? Result::Kind::secret : Result::Kind::unavailable;
    keep = result.secret.has_value();
  } else if (reply.value && !answered) {
    // After a refusal (the item gone or locked) the connection is still good; after a
    // failure of the connection or the session (the service restarted), or no answer in
    // time, the next read makes a new one.
    const char* errorName = dbus_message_get_error_name(reply.value);
    // A message without an error name is classed as refused, through kindOf("").
    result.kind = kindOf(errorName ? errorName : "");
    const char* message = nullptr;
    // By D-Bus custom an error's first string argument is its readable message; without one the
    // detail stays empty.
    if (dbus_message_get_args(reply.value, nullptr, DBUS_TYPE_STRING, &message, DBUS_TYPE_INVALID) && message) {
      result.detail = message;
    }
    keep = (result.kind == Result::Kind::refused || result.kind == Result::Kind::locked) &&
           dbus_connection_get_is_connected(link->connection);
  } else {
    // No reply at all, or a successful return that isn't a struct: `keep` stays false, so the
    // connection is closed.
    result.kind = Result::Kind::unavailable;
  }
  if (keep) giveBack(std::move(link));
  return result;
}

}  // namespace korvani::platform
