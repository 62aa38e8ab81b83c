/*
 * Keeps typed settings as text in an INI file, with each change passing through pending_ on its
 * way to disk. set() and remove() record the change there, and writePending() replays the whole
 * map and empties it only when QSettings reports no error. value() looks in pending_ before the
 * file, so a change that failed to save still reads back. encode() and decode() carry a value's
 * type through the text. mutex_ guards pending_, failure_ and observer_, and notify() releases it
 * before calling the observer.
 */
#include "Korvani/Store/SettingsStore.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>

#include "Korvani/Store/Store.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/SystemFolders.h"

namespace korvani {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string encode(const UserDefaults::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    // The quotes that dump() adds keep the text "42" apart from the number 42 when it is read
    // back. With the replace handler, invalid UTF-8 becomes a replacement character; the default
    // handler would throw.
    return json::Json(*text).dump(-1, ' ', false, json::Json::error_handler_t::replace);
  }
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  const double number = std::get<double>(value);
  // JSON has no words for these; they are the only bare words we write.
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  return json::Json(number).dump();  // always with a decimal point or an exponent
}

// The three bare words are matched first because the JSON parser rejects them. Parsing runs with
// exceptions off, so bad input gives a discarded value that fails each type test and reaches the
// last return, as do null, arrays and objects.
UserDefaults::Value decode(const std::string& stored) {
  if (stored == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (stored == "inf") return std::numeric_limits<double>::infinity();
  if (stored == "-inf") return -std::numeric_limits<double>::infinity();
  const auto parsed = json::Json::parse(stored, nullptr, false);
  if (parsed.is_string()) return parsed.get<std::string>();
  if (parsed.is_boolean()) return parsed.get<bool>();
  // The parser marks non-negative integers as unsigned, and is_number_integer() is true for those
  // too. So -5 returns here, while 42 goes to the range check below.
  if (parsed.is_number_integer() && !parsed.is_number_unsigned()) return parsed.get<std::int64_t>();
  if (parsed.is_number_unsigned()) {
    const auto number = parsed.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    // One past the signed maximum, 9223372036854775808, no longer fits an int64 and becomes a
    // double, which may round the last digits.
    return static_cast<double>(number);
  }
  if (parsed.is_number_float()) return parsed.get<double>();
  return stored;  // written by hand or by something else: plain text
}

}  // namespace

std::filesystem::path SettingsStore::defaultFile() { return folders::config() / "Korvani" / "Korvani.conf"; }

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { makePrivate(); }

// The settings name the user's agents, searches and tokens: owner-only, like the store.
// QSettings replaces the file on every write, keeping the replaced file's mode.
void SettingsStore::makePrivate() const {
  Store::makePrivateFolder(file_.parent_path());
  Store::makePrivateFile(file_);
}

// A pending removal is held as an empty optional, so returning it reports the key as missing even
// while the file still has it.
std::optional<UserDefaults::Value> SettingsStore::value(std::string_view key) const {
  std::lock_guard guard(mutex_);
  // A change that could not be saved is still the user's setting.
  if (const auto kept = pending_.find(key); kept != pending_.end()) return kept->second;
  const QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  const QVariant stored = settings.value(qt(key));
  if (!stored.isValid()) return std::nullopt;
  // QSettings splits a hand-written value with unquoted commas into a list.
  if (stored.typeId() == QMetaType::QStringList) return stored.toStringList().join(", ").toStdString();
  return decode(stored.toString().toStdString());
}

void SettingsStore::set(std::string_view key, Value value) {
  std::unique_lock guard(mutex_);
  pending_.insert_or_assign(std::string(key), std::move(value));
  // Read before writePending(), which overwrites failure_; notify() needs the earlier state to
  // recognise a recovery.
  const bool wasFailing = failure_.has_value();
  writePending();
  notify(guard, wasFailing);
}

void SettingsStore::remove(std::string_view key) {
  std::unique_lock guard(mutex_);
  // A key found in neither place needs no write. A key that is only pending must still be recorded
  // as removed, or its unsaved value would reach the file with the next write.
  if (pending_.find(key) == pending_.end()) {
    const QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
    if (!settings.contains(qt(key))) return;
  }
  pending_.insert_or_assign(std::string(key), std::nullopt);
  const bool wasFailing = failure_.has_value();
  writePending();
  notify(guard, wasFailing);
}

// An ordinary success after a success is silent; a success after a failure passes an empty
// optional. The observer and the failure are copied under the lock, which is then released so that
// the observer can call back into this store without deadlocking on the non-recursive mutex.
// Callers must not touch guarded state afterwards.
void SettingsStore::notify(std::unique_lock<std::mutex>& guard, bool wasFailing) {
  if (!failure_ && !wasFailing) return;
  const auto observer = observer_;
  const auto failure = failure_;
  guard.unlock();
  if (observer) observer(failure);
}

void SettingsStore::writePending() {
  Store::makePrivateFolder(file_.parent_path());
  QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  for (const auto& [key, value] : pending_) {
    if (value) {
      settings.setValue(qt(key), qt(encode(*value)));
    } else {
      settings.remove(qt(key));
    }
  }
  // setValue() and remove() only change QSettings' memory; status() can tell of a failed write
  // only after this call.
  settings.sync();
  makePrivate();
  if (settings.status() == QSettings::NoError) {
    pending_.clear();
    failure_.reset();
    return;
  }
  failure_ = "Korvani could not save your settings to " + file_.string() +
             " (the disk may be full, or the file cannot be replaced). Your change is kept and saved with "
             "your next change, or when you try again.";
  qWarning("%s", failure_->c_str());
}

std::optional<std::string> SettingsStore::writeFailure() const {
  std::lock_guard guard(mutex_);
  return failure_;
}

bool SettingsStore::retry() {
  std::unique_lock guard(mutex_);
  if (pending_.empty()) return true;
  const bool wasFailing = failure_.has_value();
  writePending();
  // Taken before notify(), which may release the lock and let another thread change pending_.
  const bool saved = pending_.empty();
  notify(guard, wasFailing);
  return saved;
}

void SettingsStore::setFailureObserver(FailureObserver observer) {
  std::lock_guard guard(mutex_);
  observer_ = std::move(observer);
}

}  // namespace korvani
