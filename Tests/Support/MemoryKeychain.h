#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KorvaniKit/MCP/KeychainItem.h"

namespace korvani::testing {

// A keychain in memory, so tests never touch the user's; `refuseWrites` makes it one that
// cannot store items, `lockWrites` one that is locked and stays so (its unlock prompt
// dismissed), `failReads`, `refuseReads`, `lockReads` and `absentReads` one whose
// reads fail as an unreachable, a refusing, a locked or a missing keychain's do. Safe from
// any thread.
class MemoryKeychain final : public Keychain {
 public:
  std::atomic<bool> refuseWrites{false};
  std::atomic<bool> lockWrites{false};
  std::atomic<bool> failReads{false};
  std::atomic<bool> refuseReads{false};
  std::atomic<bool> lockReads{false};
  std::atomic<bool> absentReads{false};
  std::atomic<int> writes{0};  // successful writes

  std::optional<std::string> readGenericPassword(std::string_view service, std::string_view account) override {
    if (failReads) throw Failure(Failure::Kind::unavailable, "The keychain could not be reached.");
    if (refuseReads) throw Failure(Failure::Kind::refused, "The keychain refused.");
    if (lockReads) throw Failure(Failure::Kind::locked, "The keyring is locked.");
    if (absentReads) throw Failure(Failure::Kind::absent, "No Secret Service runs in this session.");
    std::lock_guard lock(mutex_);
    const auto found = items_.find(key(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  void writeGenericPassword(std::string_view service, std::string_view account, std::string_view secret) override {
    if (refuseWrites) throw Failure(Failure::Kind::refused, "refused");
    if (lockWrites) throw Failure(Failure::Kind::locked, "The keyring stayed locked.");
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::string(secret);
    ++writes;
  }
  void deleteGenericPassword(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    items_.erase(key(service, account));
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "/" + std::string(account);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace korvani::testing
