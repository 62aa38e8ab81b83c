/*
 * Puts a plain C surface over SecretServiceItems, so that the module can be opened at run time and
 * used without sharing C++ types. Strings come in as pointer and length, results go out through
 * callbacks, and the outcome is an integer code. Calls that can report a failure run inside
 * guarded(), which turns exceptions into a code and a message. A begun read is a handle that must
 * be given to exactly one of the finishing or dropping entries.
 */
#include "Platform/KeychainModule/KeychainModule.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "Platform/KeychainModule/SecretServiceItems.h"

// C linkage keeps the names unmangled, so they match the symbol strings in the header; default
// visibility exports them even when the build hides symbols.
#define KORVANI_ENTRY extern "C" __attribute__((visibility("default")))

struct KorvaniKeychain {
  korvani::platform::SecretServiceItems items;
};

// Handed out only with a begun read inside; deleting it destroys that read as well.
struct KorvaniKeychainRead {
  std::unique_ptr<korvani::platform::SecretServiceItems::EarlyRead> early;
};

namespace {

// Runs one call; no exception may cross the C entry.
template <typename Call>
int guarded(Call call, KorvaniKeychainBytes failed, void* context) {
  try {
    call();
    return korvaniKeychainDone;
  } catch (const korvani::Keychain::Failure& failure) {
    // The message lives only as long as the caught exception, so the callback must copy what it
    // wants to keep.
    const std::string_view message = failure.what();
    failed(context, message.data(), message.size());
    switch (failure.kind()) {
      case korvani::Keychain::Failure::Kind::unavailable: return korvaniKeychainUnavailable;
      case korvani::Keychain::Failure::Kind::refused: return korvaniKeychainRefused;
      case korvani::Keychain::Failure::Kind::locked: return korvaniKeychainLocked;
      case korvani::Keychain::Failure::Kind::absent: return korvaniKeychainAbsent;
      case korvani::Keychain::Failure::Kind::noKeyring: return korvaniKeychainNoKeyring;
    }
    // Reached only if the kind is none of those listed; a kind added later ends up here until it
    // gets a case.
    return korvaniKeychainRefused;
  } catch (const std::exception& failure) {
    // With a what() of "x" the user reads "The keyring failed (x)."
    const std::string message = std::string("The keyring failed (") + failure.what() + ").";
    failed(context, message.data(), message.size());
    return korvaniKeychainRefused;
  } catch (...) {
    const std::string_view message = "The keyring failed.";
    failed(context, message.data(), message.size());
    return korvaniKeychainRefused;
  }
}

}  // namespace

KORVANI_ENTRY KorvaniKeychain* korvani_keychain_open(void) { return new (std::nothrow) KorvaniKeychain(); }

// Null is accepted and does nothing, as with any delete.
KORVANI_ENTRY void korvani_keychain_close(KorvaniKeychain* keychain) { delete keychain; }

KORVANI_ENTRY int korvani_keychain_read(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                                        const char* account, std::size_t accountLength, KorvaniKeychainBytes found,
                                        KorvaniKeychainBytes failed, void* context) {
  return guarded(
      [&] {
        const auto secret =
            keychain->items.readGenericPassword({service, serviceLength}, {account, accountLength});
        // Runs inside the guarded call, and the secret is destroyed right after, so `found` must
        // copy the bytes. An item with an empty secret still calls it, with length 0; no item
        // means no call, yet the code is done in both cases.
        if (secret) found(context, secret->data(), secret->size());
      },
      failed, context);
}

// Has no failure callback: every reason for not starting, exceptions included, becomes null, and
// the ordinary read reports any lasting trouble later.
KORVANI_ENTRY KorvaniKeychainRead* korvani_keychain_begin_read(KorvaniKeychain* keychain, const char* service,
                                                               std::size_t serviceLength, const char* account,
                                                               std::size_t accountLength) {
  try {
    auto early = keychain->items.beginEarlyRead({service, serviceLength}, {account, accountLength});
    if (!early) return nullptr;
    return new KorvaniKeychainRead{std::move(early)};
  } catch (...) {
    return nullptr;  // read the usual way
  }
}

KORVANI_ENTRY int korvani_keychain_finish_read(KorvaniKeychain* keychain, KorvaniKeychainRead* read,
                                               KorvaniKeychainBytes found, KorvaniKeychainBytes failed,
                                               void* context) {
  // Takes ownership before anything can fail, so the handle is freed on each path and the caller
  // must not use or drop it again. It must not be null, as the call below reads through it.
  const std::unique_ptr<KorvaniKeychainRead> taken(read);
  return guarded(
      [&] {
        const auto secret = keychain->items.finishEarlyRead(std::move(taken->early));
        if (secret) found(context, secret->data(), secret->size());
      },
      failed, context);
}

KORVANI_ENTRY void korvani_keychain_drop_read(KorvaniKeychainRead* read) { delete read; }

KORVANI_ENTRY int korvani_keychain_write(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                                         const char* account, std::size_t accountLength, const char* secret,
                                         std::size_t secretLength, int mayUnlock, KorvaniKeychainBytes failed,
                                         void* context) {
  return guarded(
      [&] {
        // Any value but 0 picks the variant that may ask the user to unlock.
        if (mayUnlock) {
          keychain->items.writeGenericPasswordUnlocking({service, serviceLength}, {account, accountLength},
                                                        {secret, secretLength});
        } else {
          keychain->items.writeGenericPassword({service, serviceLength}, {account, accountLength},
                                               {secret, secretLength});
        }
      },
      failed, context);
}

// The caller learns the outcome from the code and `failed` alone.
KORVANI_ENTRY int korvani_keychain_delete(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                                          const char* account, std::size_t accountLength, KorvaniKeychainBytes failed,
                                          void* context) {
  return guarded([&] { keychain->items.deleteGenericPassword({service, serviceLength}, {account, accountLength}); },
                 failed, context);
}

// Reports nothing itself: a call it stops fails on its own thread, through its own `failed`.
KORVANI_ENTRY void korvani_keychain_cancel(KorvaniKeychain* keychain) { keychain->items.cancelCalls(); }
