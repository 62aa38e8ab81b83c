#pragma once

// The keychain's entries, in a module of its own (korvani-keychain.so) that the program
// opens at its first keychain call: libsecret and what it pulls in (gio, gobject, gcrypt)
// then cost nothing at start-up. Plain C entries, so no C++ name or type crosses the seam.

#include <cstddef>

extern "C" {

typedef struct KorvaniKeychain KorvaniKeychain;

// Hands over bytes (a secret, or a failure's message in UTF-8).
typedef void (*KorvaniKeychainBytes)(void* context, const char* bytes, std::size_t length);

// What a call did: done (for a read, `found` was called once when there is an item), or
// failed because the keychain could not be reached, refused, is locked, is not there at all
// or has no keyring (`failed` was called once with a sentence for the user).
enum {
  korvaniKeychainDone = 0,
  korvaniKeychainUnavailable = 1,
  korvaniKeychainRefused = 2,
  korvaniKeychainLocked = 3,
  korvaniKeychainAbsent = 4,
  korvaniKeychainNoKeyring = 5
};

// One keychain of its own (remembered items, a lock); none only when out of memory.
KorvaniKeychain* korvani_keychain_open(void);
void korvani_keychain_close(KorvaniKeychain* keychain);

int korvani_keychain_read(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                          const char* account, std::size_t accountLength, KorvaniKeychainBytes found,
                          KorvaniKeychainBytes failed, void* context);
// A read begun ahead of the moment its answer is needed (the question already sent).
typedef struct KorvaniKeychainRead KorvaniKeychainRead;
// Sends the question for the item's secret without waiting for anything; none when that
// cannot be done without waiting (then read the usual way when the secret is needed).
KorvaniKeychainRead* korvani_keychain_begin_read(KorvaniKeychain* keychain, const char* service,
                                                 std::size_t serviceLength, const char* account,
                                                 std::size_t accountLength);
// As korvani_keychain_read, taking the begun read's answer where it can be trusted; frees
// the begun read.
int korvani_keychain_finish_read(KorvaniKeychain* keychain, KorvaniKeychainRead* read, KorvaniKeychainBytes found,
                                 KorvaniKeychainBytes failed, void* context);
// Frees a begun read whose answer is not wanted.
void korvani_keychain_drop_read(KorvaniKeychainRead* read);

// `mayUnlock`: not 0 when a locked keychain may ask the user to unlock it.
int korvani_keychain_write(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                           const char* account, std::size_t accountLength, const char* secret,
                           std::size_t secretLength, int mayUnlock, KorvaniKeychainBytes failed, void* context);
int korvani_keychain_delete(KorvaniKeychain* keychain, const char* service, std::size_t serviceLength,
                            const char* account, std::size_t accountLength, KorvaniKeychainBytes failed,
                            void* context);
// Keychain::cancelCalls(): any thread, never blocks.
void korvani_keychain_cancel(KorvaniKeychain* keychain);
}

// The entries' names and types, for the one who opens the module.
struct KorvaniKeychainEntries {
  KorvaniKeychain* (*open)(void);
  void (*close)(KorvaniKeychain*);
  int (*read)(KorvaniKeychain*, const char*, std::size_t, const char*, std::size_t, KorvaniKeychainBytes,
              KorvaniKeychainBytes, void*);
  int (*write)(KorvaniKeychain*, const char*, std::size_t, const char*, std::size_t, const char*, std::size_t, int,
               KorvaniKeychainBytes, void*);
  int (*remove)(KorvaniKeychain*, const char*, std::size_t, const char*, std::size_t, KorvaniKeychainBytes, void*);
  KorvaniKeychainRead* (*beginRead)(KorvaniKeychain*, const char*, std::size_t, const char*, std::size_t);
  int (*finishRead)(KorvaniKeychain*, KorvaniKeychainRead*, KorvaniKeychainBytes, KorvaniKeychainBytes, void*);
  void (*dropRead)(KorvaniKeychainRead*);
  void (*cancel)(KorvaniKeychain*);
};
inline constexpr const char* korvaniKeychainOpenSymbol = "korvani_keychain_open";
inline constexpr const char* korvaniKeychainCloseSymbol = "korvani_keychain_close";
inline constexpr const char* korvaniKeychainReadSymbol = "korvani_keychain_read";
inline constexpr const char* korvaniKeychainWriteSymbol = "korvani_keychain_write";
inline constexpr const char* korvaniKeychainDeleteSymbol = "korvani_keychain_delete";
inline constexpr const char* korvaniKeychainBeginReadSymbol = "korvani_keychain_begin_read";
inline constexpr const char* korvaniKeychainFinishReadSymbol = "korvani_keychain_finish_read";
inline constexpr const char* korvaniKeychainDropReadSymbol = "korvani_keychain_drop_read";
inline constexpr const char* korvaniKeychainCancelSymbol = "korvani_keychain_cancel";
// What a call stopped by korvani_keychain_cancel fails with (as unavailable).
inline constexpr const char* korvaniKeychainCancelledSentence =
    "Korvani stopped waiting for the keyring, as it is quitting.";
