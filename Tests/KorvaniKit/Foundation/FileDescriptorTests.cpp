/*
 * Checks that FileDescriptor closes what it owns once, however it is moved, released, reset or
 * closed by hand, and that a failed system call turns into an exception. Real eventfd descriptors
 * are used, and the kernel is asked afterwards which numbers are still open. Because the kernel
 * hands out freed numbers again, the order of closing and checking matters throughout.
 */
#include "KorvaniKit/Foundation/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

using namespace korvani;

namespace {

// F_GETFD fails for a number that is not open. A success says only that the number is in use, not
// that it still belongs to the same owner.
bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// Throws instead of returning -1, so no case runs with a descriptor that was never made.
int newDescriptor() {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// Each case owns descriptors `a` and `b` in FileDescriptor values, does something with
// them and lets them go. Afterwards the numbers it says were closed are closed, and the
// released ones are still open. A second close of a number would close whatever the
// system gave that number next: `bystander` takes the first number closed, and must stay
// open through the end of the case.
TEST(FileDescriptor, ClosesEachDescriptorExactlyOnceOnEveryPath) {
  struct Case {
    std::string name;
    // Runs with the two owned values; returns the numbers it released (the test closes them).
    std::function<std::vector<int>(FileDescriptor& a, FileDescriptor& b, int& bystander)> act;
    // False means the number is not checked for being closed; the released case checks its number
    // through the returned list instead.
    bool aClosed;
    bool bClosed;
  };
  // Linux gives out the lowest free number, so right after a close the new descriptor normally
  // gets the number just freed. If `closed` is still open there is nothing to take over, and a
  // bystander already made is kept.
  auto takeBystander = [](int closed, int& bystander) {
    if (!isOpen(closed) && bystander < 0) bystander = newDescriptor();
  };
  const std::vector<Case> cases = {
      {"left alone", [](FileDescriptor&, FileDescriptor&, int&) { return std::vector<int>{}; }, true, true},
      {"moved into a new value that goes first",
       [&](FileDescriptor& a, FileDescriptor&, int& bystander) {
         // Noted before the move, as the value moved from is not expected to hold the number any
         // more.
         const int number = a.get();
         { FileDescriptor moved(std::move(a)); }
         takeBystander(number, bystander);
         return std::vector<int>{};
       },
       true, true},
      {"moved onto a value that owned one",
       [&](FileDescriptor& a, FileDescriptor& b, int& bystander) {
         const int number = b.get();
         // Has to close the number b held before and take over a's. With a = 5 and b = 6, 6 is
         // closed here and 5 when b goes.
         b = std::move(a);
         takeBystander(number, bystander);
         return std::vector<int>{};
       },
       true, true},
      {"moved onto itself",
       [](FileDescriptor& a, FileDescriptor&, int&) {
         // Going through a reference keeps compilers from warning about the self-move, which is
         // the very thing under test.
         auto& same = a;
         a = std::move(same);
         EXPECT_TRUE(isOpen(a.get()));
         return std::vector<int>{};
       },
       true, true},
      {"released",
       [](FileDescriptor& a, FileDescriptor&, int&) {
         const int number = a.release();
         EXPECT_EQ(a.get(), -1);
         return std::vector<int>{number};
       },
       false, true},
      {"closed by hand, then destroyed",
       [&](FileDescriptor& a, FileDescriptor&, int& bystander) {
         const int number = a.get();
         EXPECT_EQ(a.close(), 0);
         EXPECT_EQ(a.close(), 0) << "a second close found something to close";
         takeBystander(number, bystander);
         return std::vector<int>{};
       },
       true, true},
      {"reset to another number, then destroyed",
       [&](FileDescriptor& a, FileDescriptor& b, int& bystander) {
         const int number = a.get();
         // The number moves from b to a, and a's old one is closed. b must then own nothing, or
         // both destructors would close the same number.
         a.reset(b.release());
         takeBystander(number, bystander);
         return std::vector<int>{};
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int aNumber = newDescriptor();
    const int bNumber = newDescriptor();
    int bystander = -1;
    std::vector<int> released;
    {
      // The inner block ends the lives of both values before anything is checked, so closes made
      // by their destructors count too.
      FileDescriptor a(aNumber);
      FileDescriptor b(bNumber);
      released = c.act(a, b, bystander);
    }
    for (int number : released) {
      EXPECT_TRUE(isOpen(number)) << "a released descriptor was closed";
      ::close(number);
    }
    // The bystander must be closed before the checks below: it may hold aNumber or bNumber, which
    // would then look as if it had been left open.
    if (bystander >= 0) {
      EXPECT_TRUE(isOpen(bystander)) << "a descriptor was closed twice: its number's next owner lost it";
      ::close(bystander);
    }
    if (c.aClosed) {
      EXPECT_FALSE(isOpen(aNumber)) << "a was left open";
    }
    if (c.bClosed) {
      EXPECT_FALSE(isOpen(bNumber)) << "b was left open";
    }
  }
}

TEST(FileDescriptor, AFailedCallIsAnErrorNamingWhatCouldNotBeMade) {
  // The error code is taken from errno, so nothing that could change errno may come between this
  // line and the call.
  errno = EMFILE;
  try {
    (void)FileDescriptor::checked(-1, "Could not create the wake-up event");
    FAIL() << "a failed call gave a descriptor";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EMFILE);
    EXPECT_NE(std::string(error.what()).find("Could not create the wake-up event"), std::string::npos);
  }
  const int fd = newDescriptor();
  // The temporary lives only to the end of this statement, so its destructor has already closed fd
  // when the next line looks.
  EXPECT_EQ(FileDescriptor::checked(fd, "unused").get(), fd);
  EXPECT_FALSE(isOpen(fd)) << "the checked value did not own what it was given";
}

}  // namespace
