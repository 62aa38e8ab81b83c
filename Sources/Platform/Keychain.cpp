/*
 * Forwards keychain calls to a separately loaded module through a table of function pointers, so
 * that opening the table comes before anything else. A call takes the object's handle from
 * items(), which opens it under the mutex on first use, then passes lengths and callbacks to the
 * module. The callbacks copy the answer into local strings, and raiseIfFailed turns the returned
 * status into a Keychain::Failure. The mutex guards the handle and the cancelled flag but is
 * released before the module does the work, so calls can overlap and cancelCalls can get in while
 * one is waiting.
 */
#include "Platform/Keychain.h"

#include <atomic>
#include <filesystem>
#include <utility>

#include "KorvaniKit/Foundation/BuildTree.h"
#include "KorvaniKit/Foundation/SharedLibrary.h"
#include "Platform/KeychainModule/KeychainModule.h"

namespace korvani::platform {

namespace {

// Where the keychain module lies: in the build tree for a program run from it, else in the
// installation's library folder beside the program's bin folder.
std::filesystem::path moduleFile() {
  const auto program = BuildTree::runningProgram();
  if (BuildTree::contains(program)) return KORVANI_KEYCHAIN_MODULE_BUILT;
  // Two steps up drop the program's name and its folder: /opt/k/bin/app gives /opt/k, to which the
  // installed module path is appended.
  return program.parent_path().parent_path() / KORVANI_KEYCHAIN_MODULE_INSTALLED;
}

// Opens the module once per process; one that cannot be opened is tried again at the next
// call. It stays loaded for the life of the process, like a linked library.
const KorvaniKeychainEntries& entries() {
  static std::mutex lock;
  static KorvaniKeychainEntries found{};
  static std::atomic<bool> opened{false};
  // Once the table is filled, calls take this path without the lock. The acquire pairs with the
  // release store below, so a thread that sees true also sees every pointer in the table.
  if (opened.load(std::memory_order_acquire)) return found;
  std::lock_guard guard(lock);
  // Another thread may have filled the table while this one waited for the lock. Relaxed order is
  // enough here, as the mutex already orders the two.
  if (opened.load(std::memory_order_relaxed)) return found;
  const auto file = moduleFile();
  try {
    // The pointers taken from this local object are used long after it is destroyed, so they
    // depend on the library staying loaded.
    const SharedLibrary module(file.c_str(), "keyring module " + file.string());
    // Filled aside and copied only when complete: a lookup that throws leaves the shared table and
    // the flag untouched, and the next call starts over.
    KorvaniKeychainEntries made{};
    module.find(korvaniKeychainOpenSymbol, made.open);
    module.find(korvaniKeychainCloseSymbol, made.close);
    module.find(korvaniKeychainReadSymbol, made.read);
    module.find(korvaniKeychainWriteSymbol, made.write);
    module.find(korvaniKeychainDeleteSymbol, made.remove);
    module.find(korvaniKeychainBeginReadSymbol, made.beginRead);
    module.find(korvaniKeychainFinishReadSymbol, made.finishRead);
    module.find(korvaniKeychainDropReadSymbol, made.dropRead);
    module.find(korvaniKeychainCancelSymbol, made.cancel);
    found = made;
    opened.store(true, std::memory_order_release);
    return found;
  } catch (const std::runtime_error& failure) {
    throw Keychain::Failure(Keychain::Failure::Kind::unavailable, failure.what());
  }
}

// The context must be a std::string. The bytes are copied by length, so zero bytes inside them
// survive and nothing points into the module's memory afterwards.
void keep(void* context, const char* bytes, std::size_t length) {
  static_cast<std::string*>(context)->assign(bytes, length);
}

// An empty secret and no secret stay distinct: the optional is set only when keepSecret runs, even
// with length 0.
struct Outcome {
  std::optional<std::string> secret;
  std::string failure;
};

void keepSecret(void* context, const char* bytes, std::size_t length) {
  static_cast<Outcome*>(context)->secret.emplace(bytes, length);
}

void keepFailure(void* context, const char* bytes, std::size_t length) {
  static_cast<Outcome*>(context)->failure.assign(bytes, length);
}

// A status that is neither done nor one of the four named here is raised as refused, so a new
// module status needs its own case to be told apart.
void raiseIfFailed(int status, const std::string& message) {
  using Kind = Keychain::Failure::Kind;
  if (status == korvaniKeychainDone) return;
  const Kind kind = status == korvaniKeychainUnavailable ? Kind::unavailable
                    : status == korvaniKeychainLocked    ? Kind::locked
                    : status == korvaniKeychainAbsent    ? Kind::absent
                    : status == korvaniKeychainNoKeyring ? Kind::noKeyring
                                                         : Kind::refused;
  throw Keychain::Failure(kind, message.empty() ? std::string("The keyring failed.") : message);
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain() = default;

SecretServiceKeychain::~SecretServiceKeychain() {
  // Made only through the module, which is never unloaded once opened.
  if (items_) entries().close(items_);
}

KorvaniKeychain* SecretServiceKeychain::items() {
  std::lock_guard lock(mutex_);
  // Checked before opening, so a cancelled object never opens a handle. The flag is never reset,
  // which makes cancelling final for this object.
  if (cancelled_) throw Keychain::Failure(Keychain::Failure::Kind::unavailable, korvaniKeychainCancelledSentence);
  if (!items_) {
    // Opened while the mutex is held, so two first calls cannot each make a handle. A null result
    // leaves items_ null and the next call tries again.
    items_ = entries().open();
    if (!items_) throw Keychain::Failure(Keychain::Failure::Kind::unavailable, "The keyring could not be opened.");
  }
  return items_;
}

void SecretServiceKeychain::cancelCalls() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // A keychain never opened has nothing under way, and opens nothing from now on.
  if (items_) entries().cancel(items_);
}

std::optional<std::string> SecretServiceKeychain::readGenericPassword(std::string_view service,
                                                                      std::string_view account) {
  KorvaniKeychain* keychain = items();
  Outcome outcome;
  const int status = entries().read(keychain, service.data(), service.size(), account.data(), account.size(),
                                    &keepSecret, &keepFailure, &outcome);
  raiseIfFailed(status, outcome.failure);
  return outcome.secret;
}

std::unique_ptr<Keychain::Read> SecretServiceKeychain::beginRead(std::string_view service, std::string_view account) {
  // The module's begun read, or none: then the usual read when the answer is wanted.
  class Begun final : public Read {
   public:
    Begun(SecretServiceKeychain& owner, KorvaniKeychain* keychain, KorvaniKeychainRead* read, std::string_view service,
          std::string_view account)
        : owner_(owner), keychain_(keychain), read_(read), service_(service), account_(account) {}
    ~Begun() override {
      if (read_) entries().dropRead(read_);
    }
    std::optional<std::string> result() override {
      // Also the way taken by a second result(), since the first one clears read_.
      if (!read_) return owner_.readGenericPassword(service_, account_);
      Outcome outcome;
      const int status =
          entries().finishRead(keychain_, std::exchange(read_, nullptr), &keepSecret, &keepFailure, &outcome);
      raiseIfFailed(status, outcome.failure);
      return outcome.secret;
    }

   private:
    // The keychain must outlive this read: the reference is used by the fallback, and the owner's
    // destructor closes keychain_.
    SecretServiceKeychain& owner_;
    KorvaniKeychain* keychain_;
    KorvaniKeychainRead* read_;
    // Owned copies, because the caller's views may be gone by the time result() needs them.
    std::string service_, account_;
  };

  // Before the first call has opened the module and the item, nothing can be asked at once.
  KorvaniKeychain* keychain = nullptr;
  {
    // Only tries the lock, as another thread may hold it while opening the handle. If it is taken,
    // or the object is cancelled, keychain stays null and result() goes through items(), which
    // waits or throws there.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !cancelled_) keychain = items_;
  }
  KorvaniKeychainRead* read = nullptr;
  if (keychain) read = entries().beginRead(keychain, service.data(), service.size(), account.data(), account.size());
  return std::make_unique<Begun>(*this, keychain, read, service, account);
}

void SecretServiceKeychain::write(std::string_view service, std::string_view account, std::string_view secret,
                                  bool mayUnlock) {
  KorvaniKeychain* keychain = items();
  std::string failure;
  const int status = entries().write(keychain, service.data(), service.size(), account.data(), account.size(),
                                     secret.data(), secret.size(), mayUnlock ? 1 : 0, &keep, &failure);
  raiseIfFailed(status, failure);
}

void SecretServiceKeychain::writeGenericPassword(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  write(service, account, secret, false);
}

void SecretServiceKeychain::writeGenericPasswordUnlocking(std::string_view service, std::string_view account,
                                                          std::string_view secret) {
  write(service, account, secret, true);
}

void SecretServiceKeychain::deleteGenericPassword(std::string_view service, std::string_view account) {
  KorvaniKeychain* keychain = items();
  std::string failure;
  const int status =
      entries().remove(keychain, service.data(), service.size(), account.data(), account.size(), &keep, &failure);
  raiseIfFailed(status, failure);
}

}  // namespace korvani::platform
