// What the built Korvani program loads before its first line runs. Every shared library
// the program is linked against is mapped and relocated at each start, before the first
// window, so the libraries only some features use (reading a PDF, the update check, the
// digests of posting keys and profile fingerprints, the keychain) are opened by those
// features instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KorvaniKit/Runtime/CommandRunner.h"
#include "Support/BuiltPrograms.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

using korvani::testing::korvaniProgram;

// The libraries the dynamic loader maps for `program` at start, as ldd lists them: with
// this variable set the loader prints them and the program itself never runs.
std::string loadedAtStart(const fs::path& program) {
  const auto output = CommandRunner::runSynchronously(program.string(), {}, {{"LD_TRACE_LOADED_OBJECTS", "1"}}, 60);
  EXPECT_EQ(output.exitCode, 0) << output.standardError;
  return output.standardOutput;
}

TEST(StartupLibrariesTest, ThePdfReaderTheNetworkAndTheKeychainLoadTheirLibrariesOnlyWhenUsed) {
  const auto program = korvaniProgram();
  ASSERT_TRUE(fs::exists(program)) << "The Korvani program " << program.string() << " has not been built.";
  const std::string loaded = loadedAtStart(program);
  // The listing is real: the program's own toolkit is in it.
  EXPECT_NE(loaded.find("libQt6Widgets.so"), std::string::npos) << loaded;
  for (const char* library : {"libpoppler", "libnss3", "libopenjp2", "liblcms2", "libcurl",
                              "libgnutls", "libldap", "libssh2", "libkrb5", "libcrypto", "libsecret", "libgio"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at every start:\n" << loaded;
  }
}

}  // namespace
}  // namespace korvani
