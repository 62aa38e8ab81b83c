#include "Korvani/Store/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

UserDefaults::Value decode(const std::string& stored) {
  if (stored == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (stored == "inf") return std::numeric_limits<double>::infinity();
  if (stored == "-inf") return -std::numeric_limits<double>::infinity();
  const auto parsed = json::Json::parse(stored, nullptr, false);
  if (parsed.is_string()) return parsed.get<std::string>();
  if (parsed.is_boolean()) return parsed.get<bool>();
  if (parsed.is_number_integer() && !parsed.is_number_unsigned()) return parsed.get<std::int64_t>();
  if (parsed.is_number_unsigned()) {
    const auto number = parsed.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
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
  const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
    ::fchmod(fd, info.st_mode & 0700);
  }
  ::close(fd);
}

std::optional<UserDefaults::Value> SettingsStore::value(std::string_view key) const {
  std::lock_guard guard(mutex_);
  const QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  const QVariant stored = settings.value(qt(key));
  if (!stored.isValid()) return std::nullopt;
  // QSettings splits a hand-written value with unquoted commas into a list.
  if (stored.typeId() == QMetaType::QStringList) return stored.toStringList().join(", ").toStdString();
  return decode(stored.toString().toStdString());
}

void SettingsStore::set(std::string_view key, Value value) {
  std::lock_guard guard(mutex_);
  Store::makePrivateFolder(file_.parent_path());
  QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  settings.setValue(qt(key), qt(encode(value)));
  settings.sync();
  makePrivate();
  if (settings.status() != QSettings::NoError) {
    qWarning("Could not save the setting %s to %s", std::string(key).c_str(), file_.string().c_str());
  }
}

void SettingsStore::remove(std::string_view key) {
  std::lock_guard guard(mutex_);
  QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  if (!settings.contains(qt(key))) return;
  settings.remove(qt(key));
  settings.sync();
  makePrivate();
  if (settings.status() != QSettings::NoError) {
    qWarning("Could not remove the setting %s from %s", std::string(key).c_str(), file_.string().c_str());
  }
}

}  // namespace korvani
