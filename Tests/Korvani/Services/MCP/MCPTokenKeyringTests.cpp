// The endpoint's token check against a real GNOME Keyring in every state a user's keyring
// can be in: locked, its daemon killed and started again by the bus (locked, then
// unlocked), stopped. The keyring and its session bus are this program's own (started here,
// on files in a temporary folder), so killing or stopping the daemon never touches the
// keyring the other tests of the run share.

#include <arpa/inet.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include "Korvani/App/App.h"
#include "Korvani/App/InstanceLock.h"
#include "Korvani/App/MainWindow.h"
#include "Korvani/AppState/AppModel.h"
#include "Korvani/AppState/AppTermination.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/Views/Common/SettingsViewParts.h"
#include "Korvani/Views/Settings/MCPSettings.h"
#include "KorvaniKit/Foundation/Json.h"
#include "KorvaniKit/Foundation/UserDefaults.h"
#include "KorvaniKit/MCP/MCPKeychain.h"
#include "Platform/Keychain.h"
#include "Support/BuiltPrograms.h"
#include "Support/BusyDataSource.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TemporaryFolder.h"
#include "Support/Threads.h"

extern char** environ;

namespace korvani {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "keyring-test-password";
constexpr const char* kToken = "the-token-the-clients-were-given";

std::optional<std::string> programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// The environment of everything this program starts: the keyring's files and sockets in
// the test's folders, and never the test session's keyring.
std::vector<std::string> environmentFor(const fs::path& root, const std::string& busAddress) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("DBUS_") || name.starts_with("GNOME_KEYRING")) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back("HOME=" + (root / "home").string());
  environment.push_back("XDG_DATA_HOME=" + (root / "data").string());
  environment.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  environment.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  if (!busAddress.empty()) environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
  return environment;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int input,
            int output, const std::string& errors = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> argv, envp;
  for (const auto& text : arguments) argv.push_back(const_cast<char*>(text.c_str()));
  argv.push_back(nullptr);
  for (const auto& text : environment) envp.push_back(const_cast<char*>(text.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A method call on the private bus with its reply; an error reply's name in `error`.
struct Call {
  DBusMessage* reply = nullptr;
  std::string error;
  ~Call() {
    if (reply) dbus_message_unref(reply);
  }
};

// A session bus of the test's own that starts a GNOME Keyring on its files when a client
// asks for the Secret Service, as a desktop session's bus does; and a second connection
// that watches every Unlock and Prompt call on it.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    for (const char* folder : {"home", "data", "config", "cache", "runtime", "services", "bus"}) {
      fs::create_directories(folder_ / folder);
    }
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    const auto daemon = programOnPath("gnome-keyring-daemon");
    const auto bus = programOnPath("dbus-daemon");
    if (!daemon || !bus) {
      problem_ = "gnome-keyring-daemon and dbus-daemon are needed (Debian packages gnome-keyring and dbus).";
      return;
    }
    daemon_ = *daemon;
    std::ofstream(folder_ / "services" / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << daemon_
        << " --start --foreground --components=secrets\n";
    std::ofstream(folder_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << (folder_ / "bus").string() << "</listen><servicedir>" << (folder_ / "services").string()
        << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    busPid_ = spawn({*bus, "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--print-address=1"},
                    environmentFor(folder_.path(), ""), -1, out[1]);
    ::close(out[1]);
    char c = 0;
    while (busPid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) {
      problem_ = "dbus-daemon did not start a private bus.";
      return;
    }
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (!connection_ || !dbus_bus_register(connection_, &error)) problem_ = "The private bus refused a connection.";
    dbus_error_free(&error);
    if (problem_.empty()) watchUnlocks();
  }

  ~PrivateKeyring() {
    stopWatching_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (prompter_.joinable()) prompter_.join();
    killDaemons();
    reap();
    for (DBusConnection* connection : {connection_, monitor_, prompterConnection_}) {
      if (connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
      }
    }
    if (busPid_ > 0) {
      ::kill(busPid_, SIGTERM);
      ::waitpid(busPid_, nullptr, 0);
    }
  }

  const std::string& problem() const { return problem_; }
  const std::string& address() const { return address_; }
  const fs::path& root() const { return folder_.path(); }
  int unlockCalls() const { return unlockCalls_.load(); }
  int promptCalls() const { return promptCalls_.load(); }
  // Questions the keyring has put in the prompts it opened on the prompter of holdPrompts()
  // (its password asked for), as a user sees them.
  int promptsShown() const { return promptsShown_.load(); }

  // Takes the name of the desktop's prompter (the window that asks for the keyring's
  // password) and does what the desktop's does: it takes every prompt the keyring opens, says
  // it is ready, and shows the keyring's question, which it never answers; so each prompt
  // stays open with its question until it is dismissed, as one a user leaves behind another
  // window. Once per program; a sentence saying what went wrong, or none.
  std::optional<std::string> holdPrompts() {
    if (prompterConnection_) return std::nullopt;
    DBusError error;
    dbus_error_init(&error);
    prompterConnection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (!prompterConnection_ || !dbus_bus_register(prompterConnection_, &error) ||
        dbus_bus_request_name(prompterConnection_, "org.gnome.keyring.SystemPrompter", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      const std::string problem = std::string("The private bus gave no prompter's name: ") +
                                  (dbus_error_is_set(&error) ? error.message : "another owns it");
      dbus_error_free(&error);
      return problem;
    }
    prompter_ = std::thread([this] {
      while (!stopWatching_ && dbus_connection_read_write(prompterConnection_, 20)) {
        sendDismissals();
        while (DBusMessage* message = dbus_connection_pop_message(prompterConnection_)) {
          if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
            std::optional<std::pair<std::string, std::string>> begun;
            if (dbus_message_is_method_call(message, "org.gnome.keyring.internal.Prompter", "BeginPrompting")) {
              // The keyring's object to call back on, which a prompter tells when it is done.
              const char* callback = nullptr;
              if (dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &callback, DBUS_TYPE_INVALID) &&
                  callback && dbus_message_get_sender(message)) {
                begun.emplace(dbus_message_get_sender(message), callback);
                std::lock_guard lock(promptsMutex_);
                openPrompts_.push_back(*begun);
              }
            }
            if (dbus_message_is_method_call(message, "org.gnome.keyring.internal.Prompter", "PerformPrompt")) {
              ++promptsShown_;
            }
            // Begun, shown or stopped: an empty answer; a question is never answered.
            DBusMessage* reply = dbus_message_new_method_return(message);
            dbus_connection_send(prompterConnection_, reply, nullptr);
            dbus_message_unref(reply);
            // Ready for the keyring's question: its window is up. (No secret is ever sent
            // back, so the exchange of keys is only begun.)
            if (begun) sendReady(begun->first, begun->second);
          }
          dbus_message_unref(message);
        }
      }
      // Nobody is left to send what is asked for now.
      std::lock_guard lock(promptsMutex_);
      prompterEnded_ = true;
      dismissalsSent_.notify_all();
    });
    return std::nullopt;
  }

  // Closes every prompt held open, as a user closing the window does: the prompter tells
  // the keyring it is done with it. Returns once that is on the bus. Only the prompter's
  // thread reads and writes its connection: a flush from another thread can take the
  // written message for its own and then sleep until the connection next hears something.
  void dismissPrompts() {
    std::unique_lock lock(promptsMutex_);
    if (!prompterConnection_ || prompterEnded_) return;
    const auto asked = ++dismissalsAsked_;
    dismissalsSent_.wait(lock, [&] { return dismissalsDone_ >= asked || prompterEnded_; });
  }

  // On the prompter's thread: the "done" of every prompt held open, once a dismissal is asked for.
  void sendDismissals() {
    std::vector<std::pair<std::string, std::string>> open;
    std::uint64_t asked = 0;
    {
      std::lock_guard lock(promptsMutex_);
      if (dismissalsDone_ == dismissalsAsked_) return;
      asked = dismissalsAsked_;
      open.swap(openPrompts_);
    }
    for (const auto& [keyring, callback] : open) {
      DBusMessage* done = dbus_message_new_method_call(keyring.c_str(), callback.c_str(),
                                                       "org.gnome.keyring.internal.Prompter.Callback", "PromptDone");
      dbus_message_set_no_reply(done, TRUE);
      dbus_connection_send(prompterConnection_, done, nullptr);
      dbus_message_unref(done);
    }
    dbus_connection_flush(prompterConnection_);
    std::lock_guard lock(promptsMutex_);
    dismissalsDone_ = asked;
    dismissalsSent_.notify_all();
  }

  // The prompter's "ready" for the prompt of `keyring` at `callback`, with no reply and no
  // properties.
  void sendReady(const std::string& keyring, const std::string& callback) {
    DBusMessage* ready = dbus_message_new_method_call(keyring.c_str(), callback.c_str(),
                                                      "org.gnome.keyring.internal.Prompter.Callback", "PromptReady");
    DBusMessageIter at, properties;
    dbus_message_iter_init_append(ready, &at);
    const char* none = "";
    const char* exchange = "[sx-aes-1]\n";
    dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &none);
    dbus_message_iter_open_container(&at, DBUS_TYPE_ARRAY, "{sv}", &properties);
    dbus_message_iter_close_container(&at, &properties);
    dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &exchange);
    dbus_message_set_no_reply(ready, TRUE);
    dbus_connection_send(prompterConnection_, ready, nullptr);
    dbus_connection_flush(prompterConnection_);
    dbus_message_unref(ready);
  }

  Call call(const char* destination, const char* path, const char* interface, const char* method,
            const std::function<void(DBusMessageIter&)>& arguments = {}) {
    Call result;
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (arguments) {
      DBusMessageIter at;
      dbus_message_iter_init_append(message, &at);
      arguments(at);
    }
    DBusError error;
    dbus_error_init(&error);
    result.reply = dbus_connection_send_with_reply_and_block(connection_, message, 10000, &error);
    if (dbus_error_is_set(&error)) result.error = error.name;
    dbus_error_free(&error);
    dbus_message_unref(message);
    return result;
  }

  // The pid of the process that owns the Secret Service's name now, if any does.
  std::optional<pid_t> daemonPid() {
    if (!connection_) return std::nullopt;
    const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", [](DBusMessageIter& at) {
                              const char* name = "org.freedesktop.secrets";
                              dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &name);
                            });
    dbus_uint32_t pid = 0;
    if (!reply.reply || !dbus_message_get_args(reply.reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
      return std::nullopt;
    }
    return static_cast<pid_t>(pid);
  }

  // Every keyring daemon on this keyring's files, whoever started it: ours, or one the bus
  // started when a client asked while none ran. The name's owner is only one of them, and
  // the owner may change (one that finds another running hands over to it and ends).
  std::vector<pid_t> daemons() const {
    const std::string marker = "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unreadable;
      if (fs::read_symlink(entry.path() / "exe", unreadable).filename() != fs::path(daemon_).filename()) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      for (std::string variable; std::getline(environ, variable, '\0');) {
        if (variable == marker) {
          found.push_back(static_cast<pid_t>(std::stol(name)));
          break;
        }
      }
    }
    return found;
  }

  // Stops every daemon of this keyring (SIGSTOP), or lets every one go on (SIGCONT); the
  // daemons signalled.
  std::vector<pid_t> signalDaemons(int signal) const {
    const auto pids = daemons();
    for (const pid_t pid : pids) ::kill(pid, signal);
    return pids;
  }

  // Ends whatever keyring daemon runs and starts one of ours with the login keyring unlocked
  // (made on the first start), as a desktop's login does. False when none came up.
  bool startUnlocked() {
    endDaemon();
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    ownDaemon_ = spawn({daemon_, "--foreground", "--unlock", "--components=secrets"},
                       environmentFor(folder_.path(), address_), input[0], -1);
    ::close(input[0]);
    [[maybe_unused]] const auto written = ::write(input[1], kPassword, std::strlen(kPassword));
    ::close(input[1]);
    return ownDaemon_ > 0 && waitUntil([&] { return daemonPid().has_value() && !locked(); });
  }

  // A keyring daemon of a new account, which has never made a keyring: the keyrings' files
  // go, and the bus starts a daemon on the next call, with no default collection. The next
  // startUnlocked() makes the login keyring again.
  bool startWithoutKeyrings() {
    if (!endDaemon()) return false;
    std::error_code error;
    fs::remove_all(folder_ / "data" / "keyrings", error);
    // The question itself has the bus start the daemon.
    return !error && collection() == "/" && daemonPid().has_value();
  }

  // Kills every daemon that runs now (ours or ones the bus started) and waits until the name
  // is free.
  bool endDaemon() {
    killDaemons();
    reap();
    return waitUntil([&] { return !daemonPid().has_value(); });
  }

  void killDaemons() {
    auto pids = daemons();
    if (const auto owner = daemonPid()) pids.push_back(*owner);
    for (const pid_t pid : pids) {
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGKILL);
    }
  }

  // Whether the bus can start a Secret Service: takes its service file away, or puts it
  // back, and waits until the bus has read its folder again.
  bool offerService(bool offered) {
    const fs::path file = folder_ / "services" / "org.freedesktop.secrets.service";
    const fs::path aside = folder_ / "org.freedesktop.secrets.service.aside";
    std::error_code error;
    fs::rename(offered ? aside : file, offered ? file : aside, error);
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig");
    return waitUntil([&] { return activatable() == offered; });
  }

  bool activatable() {
    const auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames");
    DBusMessageIter at, names;
    if (!reply.reply || !dbus_message_iter_init(reply.reply, &at)) return false;
    dbus_message_iter_recurse(&at, &names);
    while (dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&names, &name);
      if (name && std::string_view(name) == "org.freedesktop.secrets") return true;
      dbus_message_iter_next(&names);
    }
    return false;
  }

  bool locked() {
    const auto reply = call("org.freedesktop.secrets", collection().c_str(), DBUS_INTERFACE_PROPERTIES, "Get",
                            [](DBusMessageIter& at) {
                              const char* interface = "org.freedesktop.Secret.Collection";
                              const char* property = "Locked";
                              dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &interface);
                              dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &property);
                            });
    DBusMessageIter at, variant;
    if (!reply.reply || !dbus_message_iter_init(reply.reply, &at)) return true;
    dbus_message_iter_recurse(&at, &variant);
    dbus_bool_t value = TRUE;
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) dbus_message_iter_get_basic(&variant, &value);
    return value;
  }

  // The Secret Service's own Lock method, as an idle lock or a user's "Lock" does.
  bool lock() {
    const std::string path = collection();
    const auto reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "Lock", [&](DBusMessageIter& at) {
                              DBusMessageIter paths;
                              const char* text = path.c_str();
                              dbus_message_iter_open_container(&at, DBUS_TYPE_ARRAY, "o", &paths);
                              dbus_message_iter_append_basic(&paths, DBUS_TYPE_OBJECT_PATH, &text);
                              dbus_message_iter_close_container(&at, &paths);
                            });
    return reply.reply && reply.error.empty() && locked();
  }

  // Unlocks the login keyring with its password, without a prompter: what a user typing
  // it into the keyring's own prompt achieves.
  bool unlock() {
    const auto session = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                              "OpenSession", [](DBusMessageIter& at) {
                                const char* algorithm = "plain";
                                const char* empty = "";
                                DBusMessageIter variant;
                                dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &algorithm);
                                dbus_message_iter_open_container(&at, DBUS_TYPE_VARIANT, "s", &variant);
                                dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &empty);
                                dbus_message_iter_close_container(&at, &variant);
                              });
    DBusMessageIter at;
    if (!session.reply || !dbus_message_iter_init(session.reply, &at) || !dbus_message_iter_next(&at)) return false;
    const char* sessionPath = nullptr;
    dbus_message_iter_get_basic(&at, &sessionPath);
    const std::string sessionText = sessionPath ? sessionPath : "";
    const std::string path = collection();
    const auto reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
                            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                            [&](DBusMessageIter& at) {
                              const char* collectionPath = path.c_str();
                              const char* sessionPath = sessionText.c_str();
                              const char* type = "text/plain";
                              const unsigned char* bytes = reinterpret_cast<const unsigned char*>(kPassword);
                              const unsigned char* none = nullptr;
                              DBusMessageIter secret, parameters, value;
                              dbus_message_iter_append_basic(&at, DBUS_TYPE_OBJECT_PATH, &collectionPath);
                              dbus_message_iter_open_container(&at, DBUS_TYPE_STRUCT, nullptr, &secret);
                              dbus_message_iter_append_basic(&secret, DBUS_TYPE_OBJECT_PATH, &sessionPath);
                              dbus_message_iter_open_container(&secret, DBUS_TYPE_ARRAY, "y", &parameters);
                              dbus_message_iter_append_fixed_array(&parameters, DBUS_TYPE_BYTE, &none, 0);
                              dbus_message_iter_close_container(&secret, &parameters);
                              dbus_message_iter_open_container(&secret, DBUS_TYPE_ARRAY, "y", &value);
                              dbus_message_iter_append_fixed_array(&value, DBUS_TYPE_BYTE, &bytes,
                                                                   static_cast<int>(std::strlen(kPassword)));
                              dbus_message_iter_close_container(&secret, &value);
                              dbus_message_iter_append_basic(&secret, DBUS_TYPE_STRING, &type);
                              dbus_message_iter_close_container(&at, &secret);
                            });
    return reply.reply && reply.error.empty() && !locked();
  }

  static bool waitUntil(const std::function<bool()>& done) {
    // Each look is a round trip to the bus; the limit only ends a test that would hang.
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

 private:
  std::string collection() {
    const auto reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                            "ReadAlias", [](DBusMessageIter& at) {
                              const char* alias = "default";
                              dbus_message_iter_append_basic(&at, DBUS_TYPE_STRING, &alias);
                            });
    const char* path = nullptr;
    if (!reply.reply ||
        !dbus_message_get_args(reply.reply, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) || !path) {
      return "/org/freedesktop/secrets/collection/login";
    }
    return path;
  }

  void reap() {
    if (ownDaemon_ > 0) {
      ::kill(ownDaemon_, SIGKILL);
      ::waitpid(ownDaemon_, nullptr, 0);
      ownDaemon_ = -1;
    }
  }

  // Every call that would unlock the keyring, or show its prompt, on the whole bus.
  void watchUnlocks() {
    DBusError error;
    dbus_error_init(&error);
    monitor_ = dbus_connection_open_private(address_.c_str(), &error);
    if (!monitor_ || !dbus_bus_register(monitor_, &error)) {
      problem_ = "The private bus refused a monitoring connection.";
      dbus_error_free(&error);
      return;
    }
    DBusMessage* become = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const char* rules[] = {"type='method_call',member='Unlock'", "type='method_call',member='Prompt'",
                           "type='method_call',member='UnlockWithMasterPassword'"};
    const char** rulesAt = rules;
    const dbus_uint32_t flags = 0;
    dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rulesAt, 3, DBUS_TYPE_UINT32, &flags,
                             DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(monitor_, become, 10000, &error);
    dbus_message_unref(become);
    if (!reply) {
      problem_ = std::string("The private bus refused to be monitored: ") +
                 (dbus_error_is_set(&error) ? error.message : "no answer");
      dbus_error_free(&error);
      return;
    }
    dbus_message_unref(reply);
    watcher_ = std::thread([this] {
      while (!stopWatching_ && dbus_connection_read_write(monitor_, 20)) {
        while (DBusMessage* message = dbus_connection_pop_message(monitor_)) {
          const char* member = dbus_message_get_member(message);
          const std::string name = member ? member : "";
          if (name == "Unlock") ++unlockCalls_;
          if (name == "Prompt") ++promptCalls_;
          dbus_message_unref(message);
        }
      }
    });
  }

  testing::TemporaryFolder folder_;
  std::string problem_;
  std::string daemon_;
  std::string address_;
  pid_t busPid_ = -1;
  pid_t ownDaemon_ = -1;
  DBusConnection* connection_ = nullptr;
  DBusConnection* monitor_ = nullptr;
  DBusConnection* prompterConnection_ = nullptr;
  std::thread watcher_;
  std::thread prompter_;
  std::atomic<int> promptsShown_{0};
  std::mutex promptsMutex_;
  // The prompts held open: the keyring's name on the bus and the object it waits on.
  std::vector<std::pair<std::string, std::string>> openPrompts_;
  // Dismissals asked for and sent by the prompter's thread, under promptsMutex_.
  std::uint64_t dismissalsAsked_ = 0, dismissalsDone_ = 0;
  bool prompterEnded_ = false;
  std::condition_variable dismissalsSent_;
  std::atomic<bool> stopWatching_{false};
  std::atomic<int> unlockCalls_{0}, promptCalls_{0};
};

// One keyring and bus for the whole program, ended when it exits: libdbus and GIO take the
// session bus's address once, at their first use in a process.
PrivateKeyring& keyring() {
  static PrivateKeyring made;
  static const bool pointed = [] {
    if (made.problem().empty()) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", made.address().c_str(), 1);
      ::unsetenv("KORVANI_MCP_TOKEN");
    }
    return true;
  }();
  (void)pointed;
  return made;
}

class AcceptingEndpoint final : public MCPListenerEndpoint {
 public:
  void start() override {}
  void handle(mcp::HTTPRequest, std::function<void(mcp::HTTPResponse)> completion) override {
    completion(mcp::HTTPResponse{200, {{"Content-Type", "application/json"}}, R"({"ok":true})"});
  }
  void stop() override {}
};

struct Reply {
  int status = 0;
  std::string body;
};

// Sends `request` and reads until the server closes; "" when nothing listens or no answer
// came within `limit` (which only ends a test that would hang).
std::string exchangeOnce(std::uint16_t port, const std::string& request, std::chrono::seconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    while (true) {
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(fd);
  return received;
}

// The bridge as an AI client runs it: one request a line on its standard input, one answer a
// line on its standard output, what it says on standard error kept in `errors`.
class BridgeProcess {
 public:
  BridgeProcess(std::uint16_t port, const fs::path& errors) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<std::string> environment;
    for (const auto& entry : environmentFor(keyring().root(), keyring().address())) {
      if (!entry.starts_with("KORVANI_MCP_")) environment.push_back(entry);
    }
    environment.push_back("KORVANI_MCP_PORT=" + std::to_string(port));
    pid_ = spawn({testing::bridgeProgram().string()}, environment, input[0], output[1], errors.string());
    ::close(input[0]);
    ::close(output[1]);
    toBridge_ = input[1];
    fromBridge_ = output[0];
  }
  ~BridgeProcess() { end(); }
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The message of the error the bridge answers a ping with, into `message`; a fatal failure
  // when the answer is no error, so call it through ASSERT_NO_FATAL_FAILURE.
  void refusedPing(std::string& message) {
    const std::string refused = ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    const auto error = json::tryParseBounded(refused);
    ASSERT_TRUE(error && error->contains("error")) << "the bridge served a ping: " << refused;
    message = (*error)["error"]["message"].get<std::string>();
  }

  // The answer line to `request`; "" when none came (the limit only ends a test that would
  // hang).
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(toBridge_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    std::string answer;
    char c = 0;
    pollfd ready{fromBridge_, POLLIN, 0};
    while (::poll(&ready, 1, 30000) == 1 && ::read(fromBridge_, &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  }

  // Ends its input, as a client that goes does, and waits for it to end.
  void end() {
    if (toBridge_ >= 0) ::close(std::exchange(toBridge_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    if (fromBridge_ >= 0) ::close(std::exchange(fromBridge_, -1));
  }

 private:
  pid_t pid_ = -1;
  int toBridge_ = -1;
  int fromBridge_ = -1;
};

std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MCPTokenKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring().problem().empty()) << keyring().problem();
    ASSERT_TRUE(keyring().startUnlocked()) << "The test's own keyring daemon did not start unlocked.";
    keychain_ = std::make_shared<MCPKeychain>(std::make_shared<platform::SecretServiceKeychain>());
    keychain_->write(kToken, MCPToken::account);
    MCPListener::Options options;
    options.makeEndpoint = [](const std::string&) { return std::make_shared<AcceptingEndpoint>(); };
    listener_ = std::make_unique<MCPListener>(std::make_shared<testing::BusyDataSource>(), 0, std::move(options));
    listener_->start();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener_->state().kind() != MCPListener::State::Kind::running &&
           std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(listener_->state().kind(), MCPListener::State::Kind::running) << listener_->state().summary();
    port_ = listener_->state().port();
    unlocksBefore_ = keyring().unlockCalls();
    promptsBefore_ = keyring().promptCalls();
  }

  void TearDown() override {
    keyring().signalDaemons(SIGCONT);
    // A rotation still waiting on its prompt ends, so the listener can go.
    keyring().dismissPrompts();
    keyring().offerService(true);
    listener_.reset();
  }

  // One request with these headers, answered on the listener's own threads.
  Reply post(const std::string& headers) {
    auto reply = std::async(std::launch::async, [port = port_, headers] {
      const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
      const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                  headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      return exchangeOnce(port, request, 20s);
    });
    while (reply.wait_for(5ms) != std::future_status::ready) QCoreApplication::processEvents();
    const std::string raw = reply.get();
    Reply parsed;
    const auto headEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) == 0 && headEnd != std::string::npos) {
      parsed.status = std::stoi(raw.substr(9, 3));
      parsed.body = raw.substr(headEnd + 4);
    }
    return parsed;
  }

  // Whether `done` came true while the GUI thread served its events; the limit only ends a
  // test that would hang.
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // "Replace token" with the keyring locked, up to the moment its unlock prompt shows its
  // question (and is held open by the test's prompter); rotationsEnded_ counts the rotations
  // that end.
  void replaceTokenWithTheKeyringLocked() {
    const auto problem = keyring().holdPrompts();
    ASSERT_FALSE(problem) << *problem;
    ASSERT_TRUE(keyring().lock()) << "the login collection did not lock";
    QObject::connect(listener_.get(), &MCPListener::rotationEnded, listener_.get(), [this] { ++rotationsEnded_; });
    const int promptsBefore = keyring().promptsShown();
    listener_->rotateToken();
    ASSERT_TRUE(PrivateKeyring::waitUntil([&] { return keyring().promptsShown() > promptsBefore; }))
        << "the keyring never showed its unlock prompt";
  }

  int unlocksSinceStart() const { return keyring().unlockCalls() - unlocksBefore_; }
  int promptsSinceStart() const { return keyring().promptCalls() - promptsBefore_; }

  std::shared_ptr<MCPKeychain> keychain_;
  std::unique_ptr<MCPListener> listener_;
  std::uint16_t port_ = 0;
  int unlocksBefore_ = 0, promptsBefore_ = 0;
  int rotationsEnded_ = 0;
};

const std::string rightToken = std::string("X-Korvani-Token: ") + kToken + "\r\n";

// Anyone on the computer can send a request: none may raise the keyring's unlock prompt,
// and a locked item is not a missing one, so none may replace the token either.
TEST_F(MCPTokenKeyringTest, ALockedKeyringAnswers503WithoutAPromptAndKeepsTheToken) {
  ASSERT_EQ(post(rightToken).status, 200);
  ASSERT_TRUE(keyring().lock()) << "the login collection did not lock";

  for (const std::string& headers : {std::string(), rightToken, std::string("X-Korvani-Token: a-guess\r\n")}) {
    const Reply reply = post(headers);
    EXPECT_EQ(reply.status, 503) << headers;
    EXPECT_EQ(reply.body, MCPToken::unavailable(Keychain::Failure::Kind::locked)) << headers;
  }
  EXPECT_EQ(unlocksSinceStart(), 0) << "a request asked the keyring to unlock";
  EXPECT_EQ(promptsSinceStart(), 0) << "a request raised the keyring's prompt";

  // The bridge says why it has no token, and does not ask to unlock either.
  testing::TemporaryFolder scratch;
  const std::string command = "env -u KORVANI_MCP_TOKEN DBUS_SESSION_BUS_ADDRESS='" + keyring().address() +
                              "' KORVANI_MCP_PORT=" + std::to_string(port_) + " '" +
                              testing::bridgeProgram().string() + "' < /dev/null 2> '" +
                              (scratch.path() / "errors").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream errors(scratch.path() / "errors");
  const std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find("the keyring is locked"), std::string::npos) << said;
  EXPECT_EQ(said.find("holds no"), std::string::npos) << said;
  EXPECT_EQ(unlocksSinceStart(), 0) << "the bridge asked the keyring to unlock";

  ASSERT_TRUE(keyring().unlock()) << "the login collection did not unlock with its password";
  EXPECT_EQ(post(rightToken).status, 200) << "the first request after the unlock";
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken) << "the stored token was replaced";
}

// The daemon ends (GNOME Keyring 42 can abort); the bus starts a new one, locked, and later
// one with the keyring unlocked: the right token is never refused as wrong, and the endpoint
// serves it again without a restart.
TEST_F(MCPTokenKeyringTest, RecoversByItselfAfterTheKeyringDaemonIsRestarted) {
  ASSERT_EQ(post(rightToken).status, 200);
  // Replaced at once by one with the keyring unlocked: the next request is served.
  ASSERT_TRUE(keyring().startUnlocked());
  EXPECT_EQ(post(rightToken).status, 200) << "the first request after a clean restart";

  ASSERT_TRUE(keyring().endDaemon());

  // The request itself makes the bus start a daemon, whose login keyring is locked.
  for (int i = 0; i < 3; ++i) {
    const Reply reply = post(rightToken);
    EXPECT_EQ(reply.status, 503) << "request " << i << ": " << reply.body;
  }
  ASSERT_TRUE(keyring().daemonPid().has_value()) << "the bus did not start a keyring";
  EXPECT_TRUE(keyring().locked());
  EXPECT_EQ(post("").status, 503) << "a request without a token made and stored a new one";
  EXPECT_EQ(unlocksSinceStart(), 0);
  EXPECT_EQ(promptsSinceStart(), 0);

  ASSERT_TRUE(keyring().startUnlocked());
  EXPECT_EQ(post(rightToken).status, 200) << "the endpoint did not recover without a restart";
  EXPECT_EQ(post("X-Korvani-Token: a-guess\r\n").status, 401);
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken);
}

// A session with no Secret Service at all: the answer says how to give a token without one,
// and once a keyring runs again the endpoint serves without a restart.
TEST_F(MCPTokenKeyringTest, WithoutASecretServiceTheAnswerNamesTheVariableAndServesOnceOneRuns) {
  ASSERT_EQ(post(rightToken).status, 200);
  ASSERT_TRUE(keyring().offerService(false)) << "the bus still offers to start a keyring";
  ASSERT_TRUE(keyring().endDaemon());

  for (const std::string& headers : {rightToken, std::string()}) {
    const Reply reply = post(headers);
    EXPECT_EQ(reply.status, 503) << headers;
    EXPECT_EQ(reply.body, MCPToken::unavailable(Keychain::Failure::Kind::absent)) << headers;
    EXPECT_NE(reply.body.find("KORVANI_MCP_TOKEN"), std::string::npos);
  }

  ASSERT_TRUE(keyring().offerService(true));
  ASSERT_TRUE(keyring().startUnlocked());
  EXPECT_EQ(post(rightToken).status, 200);
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken);
}

// A daemon that stops answering holds no request for longer than the read's bound: the
// request is answered 503, and the endpoint serves again once the daemon goes on.
TEST_F(MCPTokenKeyringTest, AStoppedDaemonIsAnswered503AndServedAgainWhenItGoesOn) {
  ASSERT_EQ(post(rightToken).status, 200);
  // Every daemon of the keyring: stopping the name's owner alone could leave another (one the
  // bus started) to take the name over and answer.
  ASSERT_FALSE(keyring().signalDaemons(SIGSTOP).empty()) << "no keyring daemon runs";

  // A read of the remembered item, and then one that has to start afresh.
  for (int i = 0; i < 2; ++i) {
    const Reply reply = post(rightToken);
    EXPECT_EQ(reply.status, 503) << "request " << i << ": " << reply.body;
  }

  keyring().signalDaemons(SIGCONT);
  EXPECT_EQ(post(rightToken).status, 200);
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken);
}

// "Replace token" with the keyring locked: the keyring asks the user for its password, and the
// user leaves that prompt open (behind another window, say). Every request meanwhile is
// answered at once, as the token in force allows: locked, then, once the keyring is unlocked
// elsewhere, served with the old token. Only when the prompt goes is the new token written;
// from then on the old token is refused and the new one served.
TEST_F(MCPTokenKeyringTest, ARotationWaitingOnTheUnlockPromptHoldsNoRequest) {
  ASSERT_EQ(post(rightToken).status, 200);
  ASSERT_NO_FATAL_FAILURE(replaceTokenWithTheKeyringLocked());
  for (const std::string& headers : {rightToken, std::string(), std::string("X-Korvani-Token: a-guess\r\n")}) {
    const Reply reply = post(headers);
    EXPECT_EQ(reply.status, 503) << headers;
    EXPECT_EQ(reply.body, MCPToken::unavailable(Keychain::Failure::Kind::locked)) << headers;
  }
  EXPECT_TRUE(pumpUntil([&] { return listener_->refusesForLockedKeyring(); })) << "the status does not say so";

  ASSERT_TRUE(keyring().unlock()) << "the login collection did not unlock with its password";
  EXPECT_EQ(post(rightToken).status, 200) << "the token in force, while the prompt is still open";
  EXPECT_TRUE(pumpUntil([&] { return !listener_->refusesForLockedKeyring(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(rotationsEnded_, 0) << "the rotation ended while its prompt was open";

  keyring().dismissPrompts();
  ASSERT_TRUE(pumpUntil([&] { return rotationsEnded_ == 1; })) << "the rotation never ended";
  EXPECT_EQ(listener_->rotationFailure(), std::nullopt);
  const auto replaced = keychain_->find(MCPToken::account);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, kToken);
  EXPECT_EQ(post(rightToken).status, 401) << "the old token, once the new one is written";
  EXPECT_EQ(post("X-Korvani-Token: " + *replaced + "\r\n").status, 200);
}

// The user dismisses the unlock prompt of "Replace token": the old token stands, and the
// listener says why the token was not replaced, for the settings page to show.
TEST_F(MCPTokenKeyringTest, ADismissedUnlockPromptKeepsTheTokenAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(replaceTokenWithTheKeyringLocked());
  keyring().dismissPrompts();
  ASSERT_TRUE(pumpUntil([&] { return rotationsEnded_ == 1; })) << "the rotation never ended";
  ASSERT_TRUE(listener_->rotationFailure());
  EXPECT_EQ(*listener_->rotationFailure(),
            "The token was not replaced. The keyring stayed locked: its unlock prompt was dismissed or could not be "
            "shown.");

  ASSERT_TRUE(keyring().unlock());
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken);
  EXPECT_EQ(post(rightToken).status, 200);
}

// A first use on a desktop whose login keyring is locked: there is no token yet, and none can
// be stored. The endpoint says the keyring is locked, over HTTP and through the bridge (which
// says so on standard error too), never that there is no token, and asks for no unlock;
// once the keyring is unlocked the token is made and served, neither program restarted.
TEST_F(MCPTokenKeyringTest, AFirstUseWithTheKeyringLockedSaysSoAndServesOnceUnlocked) {
  keychain_->remove(MCPToken::account);
  ASSERT_EQ(keychain_->find(MCPToken::account), std::nullopt);
  ASSERT_TRUE(keyring().lock()) << "the login collection did not lock";

  for (const std::string& headers : {std::string(), rightToken}) {
    const Reply reply = post(headers);
    EXPECT_EQ(reply.status, 503) << headers;
    EXPECT_EQ(reply.body, MCPToken::unavailable(Keychain::Failure::Kind::locked)) << headers;
  }

  testing::TemporaryFolder scratch;
  BridgeProcess bridge(port_, scratch.path() / "errors");
  ASSERT_TRUE(bridge.started()) << "the bridge did not start";
  std::string message;
  ASSERT_NO_FATAL_FAILURE(bridge.refusedPing(message));
  EXPECT_NE(message.find("The keyring that holds Korvani's MCP token is locked"), std::string::npos) << message;
  EXPECT_EQ(message.find("holds no"), std::string::npos) << message;
  EXPECT_EQ(unlocksSinceStart(), 0) << "a request or the bridge asked the keyring to unlock";
  EXPECT_EQ(promptsSinceStart(), 0);

  ASSERT_TRUE(keyring().unlock()) << "the login collection did not unlock with its password";
  const std::string served = bridge.ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(served, R"({"ok":true})") << "the bridge was not served once the keyring was unlocked";
  bridge.end();
  const std::string said = fileText(scratch.path() / "errors");
  EXPECT_NE(said.find("the keyring is locked"), std::string::npos) << said;
  EXPECT_EQ(said.find("holds no"), std::string::npos) << said;

  const auto made = keychain_->find(MCPToken::account);
  ASSERT_TRUE(made) << "no token was stored once the keyring was unlocked";
  EXPECT_EQ(post("X-Korvani-Token: " + *made + "\r\n").status, 200);
}


// A new account's keyring service, which has never made a keyring: there is nothing to
// unlock. The answer, the settings' status and the bridge say that there is no keyring and
// that "Replace token" makes one (or that KORVANI_MCP_TOKEN does without one), never that the
// keyring is locked; nothing asks the user for anything.
TEST_F(MCPTokenKeyringTest, WithoutAKeyringTheAnswerTheStatusAndTheBridgeSaySo) {
  ASSERT_EQ(post(rightToken).status, 200);
  ASSERT_TRUE(keyring().startWithoutKeyrings()) << "the new keyring daemon has a default keyring";

  const std::string noKeyring = MCPToken::unavailable(Keychain::Failure::Kind::noKeyring);
  for (const char* part : {"no keyring", "\"Replace token\"", "Settings > MCP", "KORVANI_MCP_TOKEN"}) {
    EXPECT_NE(noKeyring.find(part), std::string::npos) << part << " in: " << noKeyring;
  }
  for (const std::string& headers : {rightToken, std::string()}) {
    const Reply reply = post(headers);
    EXPECT_EQ(reply.status, 503) << headers;
    EXPECT_EQ(reply.body, noKeyring) << headers;
  }

  UserDefaults::setStandard(std::make_shared<InMemoryUserDefaults>());
  MCPSettings page(*listener_);
  ASSERT_TRUE(pumpUntil([&] { return listener_->keyringRefusal() == MCPListener::KeyringRefusal::noKeyring; }))
      << "the listener does not say why it refuses";
  auto* status = page.findChild<SymbolLabel*>("mcp-status");
  ASSERT_NE(status, nullptr);
  const std::string shown = status->text().toStdString();
  EXPECT_NE(shown.find("no keyring"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"Replace token\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("locked"), std::string::npos) << shown;

  testing::TemporaryFolder scratch;
  BridgeProcess bridge(port_, scratch.path() / "errors");
  ASSERT_TRUE(bridge.started()) << "the bridge did not start";
  std::string message;
  ASSERT_NO_FATAL_FAILURE(bridge.refusedPing(message));
  EXPECT_NE(message.find("There is no keyring"), std::string::npos) << message;
  EXPECT_EQ(message.find("locked"), std::string::npos) << message;
  bridge.end();
  const std::string said = fileText(scratch.path() / "errors");
  EXPECT_NE(said.find("there is no keyring to hold the token; \"Replace token\" in Korvani's Settings > MCP makes one"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("locked"), std::string::npos) << said;
  EXPECT_EQ(unlocksSinceStart(), 0);
  EXPECT_EQ(promptsSinceStart(), 0);
}

// Whether a thread of this process has the name `name`.
bool threadRuns(const std::string& name) { return testing::threadsNamed({name}).at(name) > 0; }

// The whole app on a temporary store, quit while its "Replace token" waits on the keyring.
class KeyringQuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keyring().problem().empty()) << keyring().problem();
    ASSERT_TRUE(keyring().startUnlocked()) << "The test's own keyring daemon did not start unlocked.";
    keychain_ = std::make_shared<MCPKeychain>(std::make_shared<platform::SecretServiceKeychain>());
    keychain_->write(kToken, MCPToken::account);
    ::setenv("APP_STORE", store_.c_str(), 1);
    ::setenv("KORVANI_MCP_PORT", std::to_string(testing::closedLoopbackPort()).c_str(), 1);
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->set(KorvaniApp::mcpEnabledKey, true);
    UserDefaults::setStandard(defaults);
  }

  void TearDown() override {
    keyring().signalDaemons(SIGCONT);
    keyring().dismissPrompts();
    ::unsetenv("APP_STORE");
    ::unsetenv("KORVANI_MCP_PORT");
  }

  // Starts the app, clicks "Replace token" on its MCP settings page once the window is up,
  // and asks it to quit as soon as `waiting` says the replacement waits on the keyring. True
  // when the app then ended (its event loop and everything it owns) within the quit's own
  // limit of 10 seconds; false when it was still waiting then, and a guard ended the wait (the
  // prompt dismissed, the daemon going on) so the test can report it.
  bool replaceTokenThenQuit(const std::function<bool()>& waiting) {
    std::mutex mutex;
    std::condition_variable_any quitAsked;
    std::optional<std::chrono::steady_clock::time_point> askedAt;
    std::atomic<bool> guardEndedTheWait{false};
    std::jthread guard([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      if (!quitAsked.wait(lock, stop, [&] { return askedAt.has_value(); })) return;
      const auto limit = *askedAt + std::chrono::seconds(10);
      if (quitAsked.wait_until(lock, stop, limit, [] { return false; }) || stop.stop_requested()) return;
      guardEndedTheWait = true;
      keyring().signalDaemons(SIGCONT);
      keyring().dismissPrompts();
    });
    {
      auto app = std::make_unique<KorvaniApp>();
      KorvaniApp* shown = app.get();
      QObject::connect(&app->mainWindow(), &MainWindow::contentAppeared, shown, [&, shown] {
        QTimer::singleShot(0, shown, [&, shown] {
          shown->model().setSettingsTab(SettingsTab::mcp);
          shown->openSettings();
          QPushButton* replace = nullptr;
          for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* settings = qobject_cast<SettingsWindow*>(widget)) {
              replace = settings->findChild<QPushButton*>("replace-token");
            }
          }
          ASSERT_NE(replace, nullptr) << "no \"Replace token\" button in the settings";
          replace->click();
          auto* poll = new QTimer(shown);
          QObject::connect(poll, &QTimer::timeout, shown, [&, poll] {
            if (!waiting()) return;
            poll->stop();
            {
              std::lock_guard lock(mutex);
              askedAt = std::chrono::steady_clock::now();
            }
            quitAsked.notify_all();
            AppDelegate::requestQuit();
          });
          poll->start(20);
        });
      });
      // Only ends a test whose quit was never asked for; it goes with the app, so it never ends
      // a later test's event loop.
      QTimer::singleShot(std::chrono::seconds(60), shown, [] { QCoreApplication::exit(99); });
      EXPECT_EQ(app->exec(), 0);
      app.reset();
    }
    guard.request_stop();
    guard.join();
    {
      std::lock_guard lock(mutex);
      if (!askedAt) ADD_FAILURE() << "the replacement never waited on the keyring, so the quit was not asked for";
    }
    return !guardEndedTheWait;
  }

  // The next launch on the store finds it free.
  bool storeIsFree() const {
    return std::holds_alternative<InstanceLock>(InstanceLock::claim(store_, InstanceLock::Mode::window));
  }

  testing::TemporaryFolder folder_;
  const fs::path store_ = folder_.path() / "app.store";
  std::shared_ptr<MCPKeychain> keychain_;
};

// The keyring's unlock prompt of "Replace token" left open (behind another window, say) when
// the user quits: the app ends at once, the keyring's daemon lives on (GNOME Keyring 42 aborts
// when the unlock prompt in flight is dismissed by its caller, so the prompt is left to the
// user), the token is the one the clients were given, and the next launch starts.
TEST_F(KeyringQuitTest, AQuitWhileTheUnlockPromptIsOpenEndsTheAppAndKeepsTheToken) {
  const auto problem = keyring().holdPrompts();
  ASSERT_FALSE(problem) << *problem;
  ASSERT_TRUE(keyring().lock()) << "the login collection did not lock";
  const auto daemon = keyring().daemonPid();
  ASSERT_TRUE(daemon);
  const int promptsBefore = keyring().promptsShown();
  EXPECT_TRUE(replaceTokenThenQuit([&] { return keyring().promptsShown() > promptsBefore; }))
      << "the app was still waiting for the prompt 10 seconds after the quit was asked for";
  EXPECT_TRUE(storeIsFree()) << "the store is still held";
  EXPECT_EQ(keyring().daemonPid(), daemon) << "the keyring's daemon ended";
  // The user closes the prompt the app left: the daemon takes that too.
  keyring().dismissPrompts();
  EXPECT_EQ(keyring().daemonPid(), daemon) << "the keyring's daemon ended as its prompt was closed";
  ASSERT_TRUE(keyring().unlock()) << "the login collection did not unlock with its password";
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken) << "the token was replaced or removed";
}

// The keyring's daemon stopped (not ended) while "Replace token" waits for it: the app ends at
// once instead of waiting out the bus's time limit, the token is as it was once the daemon
// goes on, and the next launch starts.
TEST_F(KeyringQuitTest, AQuitWhileTheKeyringDaemonIsStoppedEndsTheAppAndKeepsTheToken) {
  ASSERT_FALSE(keyring().signalDaemons(SIGSTOP).empty()) << "no keyring daemon runs";
  EXPECT_TRUE(replaceTokenThenQuit([] { return threadRuns("mcp-rotate"); }))
      << "the app was still waiting for the stopped keyring 10 seconds after the quit was asked for";
  EXPECT_TRUE(storeIsFree()) << "the store is still held";
  keyring().signalDaemons(SIGCONT);
  EXPECT_EQ(keychain_->find(MCPToken::account), kToken) << "the token was replaced or removed";
}

}  // namespace
}  // namespace korvani
