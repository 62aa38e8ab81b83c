/*
 * Checks which paths are accepted as the store of a test mode. The fixture builds a temporary
 * directory and a place outside it; each test plants files, links or a socket there and hands the
 * path over as text. The validate helpers turn a refusal into nullopt, so accepted and refused
 * paths can be compared alike. The last test uses the real standard directories instead.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "KorvaniKit/Foundation/TemporaryStorePath.h"
#include "KorvaniKit/Foundation/UUID.h"
#include "Support/TemporaryFolder.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using TemporaryStorePath::Failure;

// A private world: `tmp` plays the temporary directory, `home` a place outside it.
class TemporaryStorePathTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Accepted paths come back with their links resolved. The root must be resolved too, or the
    // comparisons would fail where the system's temporary folder is itself reached through a link.
    root = fs::canonical(folder.path());
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "home");
    // A real file outside, so that links leading to it are refused for where they lead and not
    // because nothing is there.
    std::ofstream(root / "home" / "Korvani.store") << "real data";
  }

  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  std::optional<fs::path> validate(const std::optional<std::string>& path) {
    // Most tests allow just this one directory; those about the list of directories call the other
    // overload.
    return validate(path, {root / "tmp"});
  }
  std::optional<fs::path> validate(const std::optional<std::string>& path, const std::vector<fs::path>& directories) {
    try {
      return TemporaryStorePath::validatedURL(path, directories);
    } catch (const Failure& failure) {
      // A refusal of another kind fails the test here, even where the caller expects the nullopt
      // that follows.
      EXPECT_EQ(failure.kind(), Failure::Kind::unsafePath);
      return std::nullopt;
    }
  }

  testing::TemporaryFolder folder;
  fs::path root;
};

TEST_F(TemporaryStorePathTests, RefusesWhatIsNotAnAbsolutePath) {
  // A value that is absent, one that is empty and a relative path are refused alike.
  EXPECT_EQ(validate(std::nullopt), std::nullopt);
  EXPECT_EQ(validate(""), std::nullopt);
  EXPECT_EQ(validate("test.store"), std::nullopt);
  EXPECT_EQ(validate("./tmp/test.store"), std::nullopt);
  EXPECT_STREQ(Failure().what(), "test modes require APP_STORE to name a regular file under /tmp or $TMPDIR");
}

TEST_F(TemporaryStorePathTests, AcceptsFilesInsideTheTemporaryDirectory) {
  const fs::path tmp = root / "tmp";
  touch(tmp / "existing.store");
  touch(tmp / "target.store");
  fs::create_symlink(tmp / "target.store", tmp / "inside-link.store");
  fs::create_directory_symlink(tmp, root / "tmp-link");

  struct Case {
    const char* name;
    std::string path;
    fs::path expected;
  };
  // The expected path is the resolved one, not the one given. In "./a/../existing.store" the
  // folder "a" does not exist, yet it cancels out against the dot-dot and leaves
  // tmp/existing.store.
  const Case cases[] = {
      {"file and folders that do not exist yet", (tmp / "new/deeper/test.store").string(),
       tmp / "new/deeper/test.store"},
      {"existing regular file with one link", (tmp / "existing.store").string(), tmp / "existing.store"},
      {"dot components are standardised", (tmp / "./a/../existing.store").string(), tmp / "existing.store"},
      {"link to a file inside resolves to that file", (tmp / "inside-link.store").string(), tmp / "target.store"},
      {"reached through a linked temporary folder", (root / "tmp-link/new.store").string(), tmp / "new.store"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate(c.path), c.expected) << c.name;
  }
  // The temporary directory may itself be named through a link, with or without a final "/".
  EXPECT_EQ(validate((tmp / "x.store").string(), {root / "tmp-link/"}), tmp / "x.store");
}

TEST_F(TemporaryStorePathTests, RefusesDisguisedAndOutsidePaths) {
  const fs::path tmp = root / "tmp";
  const fs::path real = root / "home" / "Korvani.store";
  fs::create_symlink(real, tmp / "link-out.store");
  // The missing target would lie inside the temporary directory, so this link is refused for
  // dangling, not for leading outside.
  fs::create_symlink(tmp / "gone.store", tmp / "dangling.store");
  fs::create_directory_symlink(root / "home", tmp / "folder-out");
  touch(tmp / "original.store");
  // Both names now share one file with a link count of two. Each is refused, though both lie in
  // the temporary directory.
  fs::create_hard_link(tmp / "original.store", tmp / "second-link.store");
  // Resolving this path shows nothing amiss, as a hard link is no redirection: the name lies
  // inside and the data is also named outside.
  fs::create_hard_link(real, tmp / "hard-out.store");
  fs::create_directory(tmp / "folder.store");
  // "tmpfoo" begins with the letters of "tmp", so comparing the paths as plain text would let it
  // in; whole components have to match.
  fs::create_directories(root / "tmpfoo");

  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"symbolic link to a file outside", (tmp / "link-out.store").string()},
      {"dangling symbolic link", (tmp / "dangling.store").string()},
      {"new file below a linked folder that leads outside", (tmp / "folder-out/new.store").string()},
      {"existing file below a linked folder that leads outside", (tmp / "folder-out/Korvani.store").string()},
      {"file with a second hard link", (tmp / "second-link.store").string()},
      {"the other name of that file", (tmp / "original.store").string()},
      {"hard link to a file outside", (tmp / "hard-out.store").string()},
      {"a directory", (tmp / "folder.store").string()},
      {"the temporary directory itself", tmp.string()},
      {"the temporary directory with a final slash", tmp.string() + "/"},
      {"a folder that only starts with the same letters", (root / "tmpfoo/store").string()},
      {"dot-dot leaving the temporary directory", (tmp / "../home/Korvani.store").string()},
      {"dot-dot to a new file outside", tmp.string() + "/../new.store"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate(c.path), std::nullopt) << c.name;
  }
}

TEST_F(TemporaryStorePathTests, RefusesASocket) {
  const fs::path socketPath = root / "tmp" / "s.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address has a fixed array for the path. The strict comparison leaves room for the closing
  // zero, so the path is never cut short and bound under another name.
  ASSERT_LT(socketPath.string().size(), sizeof(address.sun_path));
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  // Binding creates the socket's file. It lies inside the directory and has a single name, so its
  // type is what gets it refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(validate(socketPath.string()), std::nullopt);
  ::close(fd);
}

TEST_F(TemporaryStorePathTests, EveryTemporaryDirectoryMustResolve) {
  fs::create_symlink(root / "nowhere", root / "dangling-tmp");
  const std::string path = (root / "tmp" / "x.store").string();
  // The first directory contains the path, yet the second, which cannot be resolved, still refuses
  // it: one bad entry spoils the whole list.
  EXPECT_EQ(validate(path, {root / "tmp", root / "dangling-tmp"}), std::nullopt);
  // The first directory that contains the candidate decides; others are skipped.
  EXPECT_EQ(validate(path, {root / "home", root / "tmp"}), root / "tmp" / "x.store");
  // With no directories, nothing can contain the path.
  EXPECT_EQ(validate(path, {}), std::nullopt);
}

TEST_F(TemporaryStorePathTests, StandardDirectoriesAcceptANewFileUnderSystemTmp) {
  // A fresh UUID keeps the folder's name from existing already, which the check for its absence
  // below relies on.
  const std::string name = "korvani-missing-" + UUID().string();
  const auto result = validate("/tmp/" + name + "/store.sqlite", TemporaryStorePath::standardDirectories());
  // The system's /tmp may be a link, so the expected path starts from its resolved form.
  EXPECT_EQ(result, fs::canonical("/tmp") / name / "store.sqlite");
  EXPECT_FALSE(fs::exists("/tmp/" + name));  // the check creates nothing
  EXPECT_EQ(validate("/tmp", TemporaryStorePath::standardDirectories()), std::nullopt);
}

}  // namespace
}  // namespace korvani
