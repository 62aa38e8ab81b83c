#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "Korvani/App/App.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/App/HeadlessLaunch.h"
#include "Korvani/App/QuitSignals.h"
#include "Korvani/App/RaiseRequests.h"
#include "Korvani/Services/Agents/AgentRunner.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Store/SettingsStore.h"
#include "KorvaniKit/Foundation/Backend.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/Runtime/ChildDescriptorLimit.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/ResidentMemory.h"

namespace {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

int main(int argc, char* argv[]) {
  using korvani::HeadlessLaunch::LaunchRequest;
  // Answered before anything starts: a question from a terminal opens no window.
  const auto launch = korvani::HeadlessLaunch::request(std::vector<std::string>(argv, argv + argc));
  switch (launch.kind) {
    case LaunchRequest::Kind::help:
      std::cout << korvani::HeadlessLaunch::usage() << std::flush;
      return 0;
    case LaunchRequest::Kind::version:
      std::cout << "Korvani " << korvani::AppVersion::current().description() << std::endl;
      return 0;
    case LaunchRequest::Kind::unknownOption:
      std::cerr << korvani::HeadlessLaunch::unknownOptionSentence(launch.unknown) << "\n\n"
                << korvani::HeadlessLaunch::usage() << std::flush;
      return korvani::HeadlessLaunch::unknownOptionStatus;
    case LaunchRequest::Kind::window:
      break;
    case LaunchRequest::Kind::headless:
      korvani::HeadlessLaunch::quietSessionWarnings();
      break;
  }
  // Chosen before Qt connects to a display: Qt would abort on one it cannot open, with advice
  // to reinstall.
  const std::vector<std::string> arguments(argv, argv + argc);
  auto displayChecks = korvani::HeadlessLaunch::systemDisplayChecks();
  const auto platform = korvani::HeadlessLaunch::choosePlatform(arguments, environmentVariable, displayChecks);
  if (platform.refusal) {
    std::cerr << *platform.refusal << std::endl;
    return korvani::HeadlessLaunch::noDisplayStatus;
  }
  // As Qt's own option rather than QT_QPA_PLATFORM, which the programs we start would inherit
  // (a browser the link handler opens among them).
  std::vector<char*> qtArguments(argv, argv + argc);
  std::string platformOption = "-platform";
  std::string platformName = platform.platform.value_or("");
  if (platform.platform) qtArguments.insert(qtArguments.end(), {platformOption.data(), platformName.data()});
  int qtArgumentCount = static_cast<int>(qtArguments.size());
  qtArguments.push_back(nullptr);

  // Before a second thread exists: the match list's first read fills fresh memory on
  // several threads at once, and heaps grown a little at a time made them wait for each
  // other's changes of the memory map.
  korvani::platform::growHeapsInLargeSteps();
  // Children start with the limit we were given: programs that use select() or walk every
  // descriptor misbehave above the usual 1,024.
  korvani::ChildDescriptorLimit::remember(korvani::platform::softDescriptorLimit());
  // Before anything opens a descriptor: a session's soft limit of 1,024 is too few for the
  // MCP endpoint's connections next to the store, child processes and the keychain.
  korvani::platform::raiseDescriptorLimit();
  // Room for the MCP endpoint's descriptors while the process has one thread, when growing
  // the table costs nothing: later its sockets' thread would wait out a grace period of the
  // kernel's for it (tens of milliseconds on a busy machine) while the first clients queue.
  // The app gives its listener the default options.
  korvani::platform::reserveDescriptors(korvani::MCPListener::descriptorsReserved());
  // What an earlier Korvani of this user left when it was killed during a call: its
  // children ended with it, their folders did not.
  korvani::AgentRunner::removeLeftoverFolders();
  // A write to a pipe whose reader has gone (`Korvani --scrape | head -1`) fails with EPIPE
  // instead of ending the app halfway through a run or its quit sequence.
  std::signal(SIGPIPE, SIG_IGN);
  QApplication application(qtArgumentCount, qtArguments.data());
  // The window system has its own connection now.
  displayChecks.held.reset();
  QApplication::setApplicationName("Korvani");
  QApplication::setOrganizationName("Korvani");
  QApplication::setApplicationVersion(QString::fromStdString(korvani::AppVersion::current().name));
  // Every quit, also the last window closing, goes through the quit sequence, which ends
  // the event loop itself once the shutdown has finished.
  QApplication::setQuitOnLastWindowClosed(false);
  // A signal that arrives before the event loop runs waits in the pipe until it does.
  korvani::QuitSignals quitSignals;
  QObject::connect(&quitSignals, &korvani::QuitSignals::received, [](int signal) {
    korvani::AppTermination::interrupt(signal);
  });
  korvani::UserDefaults::setStandard(std::make_shared<korvani::SettingsStore>());

  // Before the app records itself as its store's holder, so a second launch's request to
  // raise the window never meets the default action of SIGUSR1.
  korvani::RaiseRequests raiseRequests;

  korvani::KorvaniApp app;
  QObject::connect(&raiseRequests, &korvani::RaiseRequests::requested, &app, &korvani::KorvaniApp::raiseMainWindow);
  return app.exec();
}
