#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct DBusPendingCall;

namespace korvani::platform {

// Reads items' secrets over session-bus connections of its own (libdbus), each with an
// encrypted session of the Secret Service. libdbus writes and reads the socket on the
// calling thread, so a read is one round trip through the bus and the service; through
// libsecret's connection every call also passes to GDBus's own thread and back, which
// doubles the time a read takes.
//
// Each connection listens to the same signals as the keychain's main connection and
// reports every one that arrived before an answer, before the answer is returned, so a
// caller that trusts a remembered item only while no signal came keeps that promise with
// answers from here too. Threads reading at once each use a connection of their own.
//
// Nothing here ever unlocks: a locked item is reported as locked, never prompted for. Every
// call waits for the service at most `answerTime`; one that does not answer by then is
// reported as unanswered and its connection dropped.
class ItemSecretReader {
 public:
  struct Result {
    enum class Kind {
      secret,       // `secret` holds the secret as the service holds it now
      refused,      // the service answered without it: the item is gone or not ours to read
      locked,       // the item is in a locked collection
      unavailable,  // no connection or session could be made, or the service went away
      absent,       // no Secret Service on the session bus, nor one the bus can start
      unanswered,   // the service did not answer in time
    };
    Kind kind;
    std::optional<std::string> secret;
    // The service's or the bus's own words, when it gave any.
    std::string detail;
  };

  // The items whose attributes match, as the service lists them.
  struct Search {
    Result::Kind kind;  // secret when the service answered; else why not
    std::vector<std::string> unlocked, locked;
    std::string detail;
  };

  static constexpr std::chrono::milliseconds defaultAnswerTime{3000};

  // `matchRules` are the signals to listen to; `signalSeen` runs once for each that came
  // (on the reading thread).
  ItemSecretReader(std::vector<std::string> matchRules, std::function<void()> signalSeen,
                   std::chrono::milliseconds answerTime = defaultAnswerTime);
  ~ItemSecretReader();
  ItemSecretReader(const ItemSecretReader&) = delete;
  ItemSecretReader& operator=(const ItemSecretReader&) = delete;

  // Whether the "default" alias names a collection, and whether that one is locked.
  struct Lock {
    Result::Kind kind;  // secret when the service answered; else why not
    bool locked = false;
    std::string detail;
    bool exists = true;
  };

  Result read(const std::string& itemPath);
  // The service's SearchItems for items with exactly these attributes.
  Search search(const std::vector<std::pair<std::string, std::string>>& attributes);
  // The default collection's Locked property; not locked, and not existing, when the alias
  // names none.
  Lock defaultCollectionLock();
  // Closes every idle connection and keeps none of those in use now once they are done: the
  // next read starts afresh, with a new connection and session.
  void forgetConnections();

 private:
  struct Link;

 public:
  // A question sent and not answered yet; its connection is its own until finish().
  // Dropped unanswered, it closes that connection.
  class Pending {
   public:
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

   private:
    friend class ItemSecretReader;
    Pending() = default;
    std::unique_ptr<Link> link;
    DBusPendingCall* call = nullptr;
  };

  // Sends the question at once on an idle connection and returns without waiting for the
  // answer; none when no connection is idle (making one takes a key agreement, so the
  // caller reads the usual way then) or the question could not be sent.
  std::unique_ptr<Pending> begin(const std::string& itemPath);
  // Waits for the answer to a begun question; from there on as read().
  Result finish(std::unique_ptr<Pending> pending);

 private:
  struct Opened;
  Opened open();
  // An idle connection, or a new one.
  Opened take();
  // Back to the idle ones, unless forgotten since it was taken.
  void giveBack(std::unique_ptr<Link> link);
  // The question on `link`; none when it could not be sent (the link is then dropped).
  std::unique_ptr<Pending> ask(std::unique_ptr<Link> link, const std::string& itemPath);

  const std::vector<std::string> matchRules_;
  const std::function<void()> signalSeen_;
  const int answerTime_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Link>> idle_;
  // Raised by forgetConnections(); a connection taken before then is not kept.
  std::uint64_t generation_ = 0;
};

}  // namespace korvani::platform
