#include "Platform/Keychain.h"

#include <libsecret/secret.h>

namespace korvani::platform {

namespace {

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
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  [[noreturn]] void raise(const std::string& doing) const {
    const std::string detail = error && error->message ? error->message : "unknown error";
    const bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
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
  const std::string serviceText(service), accountText(account);
  ErrorHolder holder;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error, "service",
                                                          serviceText.c_str(), "account", accountText.c_str(), nullptr);
  if (holder.error) holder.raise("read a secret");
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return secret;
}

void SecretServiceKeychain::writeGenericPassword(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  const std::string serviceText(service), accountText(account);
  const std::string label = serviceText + " (" + accountText + ")";
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorHolder holder;
  // Storing with the same attributes replaces the item's secret in place: there is no
  // moment without an item for a reader in the other program to stumble on.
  const gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                        &holder.error, "service", serviceText.c_str(), "account", accountText.c_str(),
                                        nullptr);
  secret_value_unref(value);
  if (holder.error) holder.raise("store a secret");
  if (!stored) {
    throw Keychain::Failure(Keychain::Failure::Kind::refused, "The keychain did not store the secret.");
  }
}

void SecretServiceKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  const std::string serviceText(service), accountText(account);
  ErrorHolder holder;
  secret_password_clear_sync(schema(), nullptr, &holder.error, "service", serviceText.c_str(), "account",
                             accountText.c_str(), nullptr);
  if (holder.error) holder.raise("remove a secret");
}

}  // namespace korvani::platform
