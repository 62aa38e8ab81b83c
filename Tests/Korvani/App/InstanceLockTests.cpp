/*
 * Checks that one process at a time holds a store, and that SIGUSR1 becomes a Qt signal instead of
 * ending the process. claim answers with a variant: the lock itself, held for as long as the
 * object lives, or the Holder that has the store already; a lock file that cannot be used is
 * thrown as a Failure. What counts as held is the lock and not the file, so a file left behind
 * does not keep a store taken.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QCoreApplication>

#include "Korvani/App/InstanceLock.h"
#include "Korvani/App/RaiseRequests.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLockTest, OneHolderPerStoreWhoIsNamedToTheNext) {
  testing::TemporaryFolder folder;
  const auto store = folder / "Korvani.store";
  const auto other = folder / "Other.store";
  {
    auto first = InstanceLock::claim(store, InstanceLock::Mode::window);
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
    EXPECT_EQ(std::get<InstanceLock>(first).file(), folder / "Korvani.store.lock");
    EXPECT_EQ(fs::status(folder / "Korvani.store.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A second claim on the same store, also from a process of its own, names the holder.
    const auto second = InstanceLock::claim(store, InstanceLock::Mode::headless);
    ASSERT_TRUE(std::holds_alternative<InstanceLock::Holder>(second));
    EXPECT_EQ(std::get<InstanceLock::Holder>(second).pid, ::getpid());
    EXPECT_EQ(std::get<InstanceLock::Holder>(second).mode, InstanceLock::Mode::window);
    // The child starts with a copy of the parent's objects, the lock and the folder included. It
    // leaves by _exit, so no destructor runs there that could remove the parent's files, and its
    // status alone carries the answer.
    const pid_t child = ::fork();
    if (child == 0) {
      const auto seen = InstanceLock::claim(store, InstanceLock::Mode::window);
      const auto* holder = std::get_if<InstanceLock::Holder>(&seen);
      ::_exit(holder && holder->pid == ::getppid() ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the held store";

    // Another store is free.
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::claim(other, InstanceLock::Mode::window)));
  }
  // Released and removed with its holder.
  EXPECT_FALSE(fs::exists(folder / "Korvani.store.lock"));
  // The claim on the other store was a temporary, so its lock was gone at the end of that
  // statement.
  EXPECT_FALSE(fs::exists(folder / "Other.store.lock"));
  // A file left by a holder that crashed holds no lock and is taken over.
  std::ofstream(folder / "Korvani.store.lock") << "999999 window\n";
  const auto again = InstanceLock::claim(store, InstanceLock::Mode::headless);
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(again));
}

TEST(InstanceLockTest, ALinkInPlaceOfTheLockFileIsRefusedWithASentence) {
  testing::TemporaryFolder folder;
  const auto store = folder / "Korvani.store";
  std::ofstream(folder / "elsewhere") << "kept\n";
  fs::create_symlink(folder / "elsewhere", folder / "Korvani.store.lock");
  try {
    InstanceLock::claim(store, InstanceLock::Mode::window);
    FAIL() << "a link was followed";
  } catch (const InstanceLock::Failure& failure) {
    const std::string text = failure.what();
    EXPECT_EQ(text.rfind("Could not lock the store at " + store.string() + ": ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
  }
  // The link's target must be untouched: opening it for the lock could have emptied or overwritten
  // it.
  std::ifstream kept(folder / "elsewhere");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "kept");
}

TEST(InstanceLockTest, ARaiseRequestReachesTheGUIThreadAndNeverEndsTheProcess) {
  int requests = 0;
  {
    RaiseRequests raise;
    QObject::connect(&raise, &RaiseRequests::requested, [&] { ++requests; });
    ::kill(::getpid(), SIGUSR1);
    ::kill(::getpid(), SIGUSR1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (requests == 0 && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }
  // Two signals may merge into one before they are seen, so one request is enough.
  EXPECT_GE(requests, 1);
  // After the app's end has begun a late request is ignored instead of ending it.
  ::kill(::getpid(), SIGUSR1);
  // SIGUSR1 ends a process by default, so reaching the next line is the whole proof.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SUCCEED();
}

}  // namespace
}  // namespace korvani
