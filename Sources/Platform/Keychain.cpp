#include "Platform/Keychain.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

namespace korvani::platform {

namespace {

// libsecret and the GLib it pulls in (gio, gcrypt, ...) are opened at the first keychain
// use rather than linked: loading them costs every start of the app a few milliseconds,
// and most starts never touch the keychain. The headers only give the types.
struct SecretLibrary {
  decltype(&secret_password_lookup_binary_sync) lookupBinary;
  decltype(&secret_password_store_binary_sync) storeBinary;
  decltype(&secret_password_clear_sync) clear;
  decltype(&secret_value_new) valueNew;
  decltype(&secret_value_get) valueGet;
  decltype(&secret_value_unref) valueUnref;
  decltype(&g_error_free) errorFree;
  decltype(&g_dbus_error_quark) dbusErrorQuark;
  decltype(&g_io_error_quark) ioErrorQuark;

  // Opened once per process; a library that cannot be opened is tried again next time.
  static const SecretLibrary& shared() {
    static const SecretLibrary library = open();
    return library;
  }

 private:
  static SecretLibrary open() {
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) unavailable(dlerror());
    SecretLibrary library{};
    find(handle, "secret_password_lookup_binary_sync", library.lookupBinary);
    find(handle, "secret_password_store_binary_sync", library.storeBinary);
    find(handle, "secret_password_clear_sync", library.clear);
    find(handle, "secret_value_new", library.valueNew);
    find(handle, "secret_value_get", library.valueGet);
    find(handle, "secret_value_unref", library.valueUnref);
    find(handle, "g_error_free", library.errorFree);
    find(handle, "g_dbus_error_quark", library.dbusErrorQuark);
    find(handle, "g_io_error_quark", library.ioErrorQuark);
    // The handle stays open for the life of the process, like a linked library.
    return library;
  }

  template <typename F>
  static void find(void* handle, const char* name, F& function) {
    void* symbol = dlsym(handle, name);
    if (!symbol) unavailable(std::string(name) + " is missing from libsecret");
    function = reinterpret_cast<F>(symbol);
  }

  [[noreturn]] static void unavailable(const std::string& detail) {
    throw Keychain::Failure(Keychain::Failure::Kind::unavailable,
                            "The keychain could not be reached because the Secret Service library (libsecret) could "
                            "not be loaded (" + detail + ").");
  }
};

// Items are matched by service and account only, not by schema name, so an item that
// another tool stored with the same two attributes (secret-tool, say) is the same item.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quillbastion.korvani.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Owns a GError and turns it into the failure the caller sees.
struct ErrorHolder {
  const SecretLibrary& library;
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) library.errorFree(error);
  }
  [[noreturn]] void raise(const std::string& doing) const {
    const std::string detail = error && error->message ? error->message : "unknown error";
    const bool unreachable =
        error && (error->domain == library.dbusErrorQuark() || error->domain == library.ioErrorQuark());
    if (unreachable) {
      throw Keychain::Failure(Keychain::Failure::Kind::unavailable,
                              "The keychain could not be reached to " + doing +
                                  ". Make sure a Secret Service such as GNOME Keyring is running and unlocked (" +
                                  detail + ").");
    }
    throw Keychain::Failure(Keychain::Failure::Kind::refused,
                            "The keychain refused to " + doing + " (" + detail + ").");
  }
};

}  // namespace

std::optional<std::string> SecretServiceKeychain::readGenericPassword(std::string_view service,
                                                                      std::string_view account) {
  const auto& library = SecretLibrary::shared();
  const std::string serviceText(service), accountText(account);
  ErrorHolder holder{library};
  SecretValue* value = library.lookupBinary(schema(), nullptr, &holder.error, "service",
                                                          serviceText.c_str(), "account", accountText.c_str(), nullptr);
  if (holder.error) holder.raise("read a secret");
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = library.valueGet(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  library.valueUnref(value);
  return secret;
}

void SecretServiceKeychain::writeGenericPassword(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  const auto& library = SecretLibrary::shared();
  const std::string serviceText(service), accountText(account);
  const std::string label = serviceText + " (" + accountText + ")";
  SecretValue* value = library.valueNew(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorHolder holder{library};
  // Storing with the same attributes replaces the item's secret in place: there is no
  // moment without an item for a reader in the other program to stumble on.
  const gboolean stored =
      library.storeBinary(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                        &holder.error, "service", serviceText.c_str(), "account", accountText.c_str(),
                                        nullptr);
  library.valueUnref(value);
  if (holder.error) holder.raise("store a secret");
  if (!stored) {
    throw Keychain::Failure(Keychain::Failure::Kind::refused, "The keychain did not store the secret.");
  }
}

void SecretServiceKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  const auto& library = SecretLibrary::shared();
  const std::string serviceText(service), accountText(account);
  ErrorHolder holder{library};
  library.clear(schema(), nullptr, &holder.error, "service", serviceText.c_str(), "account",
                             accountText.c_str(), nullptr);
  if (holder.error) holder.raise("remove a secret");
}

}  // namespace korvani::platform
