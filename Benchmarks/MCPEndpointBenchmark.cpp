// The MCP endpoint under load, over loopback HTTP with the real listener, MCP server and
// tool service: many clients, one request per connection, as the bridge and other local
// clients post. Reports requests per second and the latency distribution, and how late the
// GUI thread's timer ran while the flood lasted. Then the bridge: lines per second and the
// round trip of one bridge process.
//
//   MCPEndpointBenchmark [--seconds N] [--clients N] [--postings N] [--bridge PATH] [--wrk PATH]
//                        [--repeat N] [--idle N] [--hold S] [--warm N] [--hostile-only 1] [--idle-only 1]
//
// Then hostile clients: N idle connections (default 10,000) opened by another process
// while the benchmark sits at a soft descriptor limit of 1,024, with a ping every 20 ms
// from another client (that process is this program started afresh with --idle-crowd
// PORT COUNT, which shares no memory with the endpoint's, and it starts once the endpoint
// has answered --warm N pings, 3 by default; 0 sends the crowd as the endpoint starts); 4 MiB bodies of several shapes (a wide object, wide objects that
// fit, a long list, a huge batch), each timed and its CPU counted; and a flood of those
// bodies with the pings' latency and the GUI thread's longest stall (--idle-only 1 runs only
// the idle connections; --hold S holds them S seconds after the first one, 2 by default). With the token in the
// keychain, the tools/list flood is repeated beside one whose token comes from the
// environment, and the keyring daemon's share of a CPU during it is given.
//
// The token comes from the keychain unless KORVANI_MCP_TOKEN is set, as in the app: run it
// in a session with an unlocked keyring (scripts/bench-mcp.sh makes a private one).

// Before Qt, whose "signals" keyword would rename a field of GIO's headers.
#include <gio/gio.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvani/Services/MCP/MCPConnections.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "SampleData.h"
#include "Korvani/Services/MCP/MCPMatchViews.h"
#include "Korvani/Store/Models.h"
#include "KorvaniKit/Foundation/SystemFolders.h"
#include "KorvaniKit/MCP/MCPKeychain.h"
#include "KorvaniKit/Rules/Scoring.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/Keychain.h"
#include "Platform/ResidentMemory.h"
#include "Support/IdleCrowd.h"

using namespace korvani;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// ---- the data behind list_matches ----

std::shared_ptr<ModelContainer> seededStore(std::int64_t postings) {
  std::string pattern = (std::filesystem::path(folders::temporary()) / "korvani-mcp-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  auto container = openModelContainer(std::filesystem::path(pattern) / "bench.store");
  ModelContext context(*container);
  auto profile = std::make_shared<Profile>();
  profile->setName("Ada");
  context.insert(profile);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> percent(0, 99);
  const std::string text(3000, 'x');
  for (std::int64_t i = 0; i < postings; ++i) {
    auto job = std::make_shared<Job>("k" + std::to_string(i), "Engineer " + std::to_string(i), "Acme",
                                     "https://jobs.example/" + std::to_string(i));
    job->setLocation(i % 2 ? "Berlin" : "Hamburg");
    job->setPortal(i % 3 ? "jobs-a" : "jobs-b");
    job->setRawDescription(text);
    job->setFirstSeen(instant::now() - std::chrono::minutes(i));
    job->setStatus("scored");
    job->setScore(bench::sampleScore(percent(random)));
    context.insert(job);
    if (i % 1000 == 999) context.save();
  }
  context.save();
  return container;
}

// Answers list_matches from the match views on their store; every other tool is busy.
class BenchSource final : public MCPDataSource {
 public:
  explicit BenchSource(std::shared_ptr<ModelContainer> container) : views_(std::move(container)) {}

  void setupFacts(Reply<SetupProgress::Facts> reply) override { reply(SetupProgress::Facts{true, true, true}); }
  void listMatches(MatchFilter filter, std::int64_t limit, Reply<std::vector<MCPMatchSummary>> reply) override {
    views_.executor().serialExecutor().submit([this, filter = std::move(filter), limit, reply = std::move(reply)] {
      try {
        reply(MCPOutcome<std::vector<MCPMatchSummary>>(mcpMatchesIn(views_.context(), filter, limit)));
      } catch (...) {
        reply(MCPOutcome<std::vector<MCPMatchSummary>>::failure(std::current_exception()));
      }
    });
  }
  void match(std::string, Reply<MCPMatchDetail> reply) override { busy(reply); }
  void listSearches(Reply<std::vector<MCPSearch>> reply) override { busy(reply); }
  void createSearch(MCPSearchDraft, Reply<MCPSearch> reply) override { busy(reply); }
  void updateSearch(UUID, MCPSearchDraft, Reply<MCPSearch> reply) override { busy(reply); }
  void deleteSearch(UUID, Reply<std::monostate> reply) override { busy(reply); }
  void runSearch(std::optional<UUID>, Reply<MCPRunStatus> reply) override { busy(reply); }
  void run(UUID, Reply<MCPRunStatus> reply) override { busy(reply); }
  void rescoreOutdated(std::int64_t, std::int64_t, Reply<MCPRescoreStatus> reply) override { busy(reply); }
  void profile(Reply<ProfileDraft> reply) override { busy(reply); }
  void updateProfile(MCPProfilePatch, Reply<ProfileDraft> reply) override { busy(reply); }

 private:
  template <typename T>
  static void busy(const Reply<T>& reply) {
    reply(MCPOutcome<T>::failure(MCPFault::busy()));
  }
  MCPMatchViews views_;
};

// ---- the load ----

std::string request(const std::string& body, const std::string& token) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
         "X-Korvani-Token: " +
         token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request on a new connection; the answer's status, or 0 when none came.
int exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string received;
  char buffer[65536];
  while (true) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (received.size() < 12 || received.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::atoi(received.c_str() + 9);
}

struct Figures {
  double perSecond = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;  // milliseconds
  std::size_t failures = 0;
  double guiStall = 0;  // the most the GUI thread's 10 ms timer ran late, milliseconds
};

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

// `clients` threads post `body` one request per connection for `seconds`, while the GUI
// thread runs its event loop (the listener's) and a 10 ms timer that notes its lateness.
// Runs the event loop for `seconds` with a 10 ms timer on it, then sets `stop`; how late the
// timer ran at the most, in milliseconds: the GUI thread's longest stall meanwhile.
double runNotingStalls(QCoreApplication& app, double seconds, std::atomic<bool>& stop) {
  double stall = 0;
  QElapsedTimer since;
  since.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    stall = std::max(stall, static_cast<double>(since.nsecsElapsed()) / 1e6 - 10.0);
    since.restart();
  });
  tick.start(10);
  QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
    stop = true;
    app.quit();
  });
  app.exec();
  tick.stop();
  return stall;
}

Figures flood(QCoreApplication& app, std::uint16_t port, const std::string& body, const std::string& token,
              int clients, double seconds) {
  const std::string bytes = request(body, token);
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0};
  std::mutex mutex;
  std::vector<double> latencies;
  std::size_t failures = 0;
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      std::size_t failed = 0;
      while (!stop.load()) {
        const auto start = Clock::now();
        const int status = exchange(port, bytes);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (status == 200) {
          mine.push_back(ms);
        } else {
          ++failed;
        }
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      failures += failed;
      ++finished;
    });
  }

  const double stall = runNotingStalls(app, seconds, stop);
  // The requests still in flight need the GUI thread to be answered.
  while (finished.load() < clients) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();

  Figures figures;
  std::sort(latencies.begin(), latencies.end());
  figures.perSecond = static_cast<double>(latencies.size()) / elapsed;
  figures.p50 = percentile(latencies, 0.50);
  figures.p90 = percentile(latencies, 0.90);
  figures.p99 = percentile(latencies, 0.99);
  figures.max = latencies.empty() ? 0 : latencies.back();
  figures.failures = failures;
  figures.guiStall = stall;
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s %9.0f req/s  p50 %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  max %7.2f ms  failed %zu  GUI late %.1f ms\n",
              name, f.perSecond, f.p50, f.p90, f.p99, f.max, f.failures, f.guiStall);
  std::fflush(stdout);
}

// ---- the bridge ----

struct BridgeFigures {
  double linesPerSecond = 0;
  double p50 = 0, p90 = 0, max = 0;
};

// One bridge process; `lines` requests written one at a time, each after the previous
// answer, while the GUI thread keeps serving the listener.
BridgeFigures bridgeRoundTrips(QCoreApplication& app, const std::string& program, std::uint16_t port,
                               const std::string& line, int lines) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::setenv("KORVANI_MCP_PORT", std::to_string(port).c_str(), 1);
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "The bridge %s could not be started.\n", program.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);

  std::vector<double> latencies;
  std::thread driver([&] {
    const std::string text = line + "\n";
    std::string pending;
    char buffer[65536];
    for (int i = 0; i < lines; ++i) {
      const auto start = Clock::now();
      if (::write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) break;
      while (pending.find('\n') == std::string::npos) {
        const ssize_t count = ::read(out[0], buffer, sizeof buffer);
        if (count <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
      }
      const auto end = pending.find('\n');
      if (end == std::string::npos) break;
      pending.erase(0, end + 1);
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(in[1]);
    QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
  });
  const auto began = Clock::now();
  app.exec();
  driver.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  BridgeFigures figures;
  figures.linesPerSecond = static_cast<double>(latencies.size()) / elapsed;
  std::sort(latencies.begin(), latencies.end());
  figures.p50 = percentile(latencies, 0.5);
  figures.p90 = percentile(latencies, 0.9);
  figures.max = latencies.empty() ? 0 : latencies.back();
  return figures;
}

// The same flood as the issue's reference figures were taken with: wrk, 2 threads, 16
// connections, one request per connection (the listener closes each). wrk's two event
// loops take far less CPU than a blocking thread per client, so the server has the
// machine as it would with outside clients. Its "Requests/sec" line is returned, or a
// negative value when wrk is missing or failed.
double wrkFlood(const std::string& wrk, std::uint16_t port, const std::string& body,
                const std::string& token, double seconds) {
  char folder[] = "/tmp/korvani-wrk-XXXXXX";
  if (!::mkdtemp(folder)) return -1;
  const std::string script = std::string(folder) + "/post.lua";
  const std::string output = std::string(folder) + "/out.txt";
  {
    std::FILE* file = std::fopen(script.c_str(), "w");
    if (!file) return -1;
    // The token comes from the environment, never written to the script.
    std::fprintf(file,
                 "wrk.method = \"POST\"\n"
                 "wrk.body = [[%s]]\n"
                 "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                 "wrk.headers[\"Accept\"] = \"application/json\"\n"
                 "wrk.headers[\"X-Korvani-Token\"] = os.getenv(\"KORVANI_BENCH_TOKEN\")\n",
                 body.c_str());
    std::fclose(file);
  }
  ::setenv("KORVANI_BENCH_TOKEN", token.c_str(), 1);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const std::string duration = std::to_string(static_cast<int>(seconds < 1 ? 1 : seconds)) + "s";
  std::vector<std::string> texts = {wrk, "-t2", "-c16", "-d" + duration, "-s", script, url};
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const bool started = ::posix_spawn(&child, wrk.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::unsetenv("KORVANI_BENCH_TOKEN");
  double perSecond = -1;
  if (started) {
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (std::FILE* file = std::fopen(output.c_str(), "r")) {
      char line[512];
      bool refused = false;
      while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "Requests/sec:", 13) == 0) perSecond = std::atof(line + 13);
        if (std::strstr(line, "Non-2xx")) refused = true;
      }
      std::fclose(file);
      if (refused) perSecond = -1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return perSecond;
}

// What one token check costs at least with the token in the keychain: a read of the
// remembered item (one round trip to the Secret Service), beside a bare D-Bus round trip
// to the same service (Peer.Ping), 500 of each, one at a time.
void keychainRoundTrips(MCPKeychain& keychain) {
  const auto time = [](const std::function<void()>& once) {
    std::vector<double> latencies;
    for (int i = 0; i < 500; ++i) {
      const auto start = Clock::now();
      once();
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
  };
  auto read = time([&] { keychain.read(MCPToken::account); });
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto ping = time([&] {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  });
  if (bus) g_object_unref(bus);
  std::printf("keychain read of the token       p50 %6.3f ms  p90 %6.3f ms\n", percentile(read, 0.5), percentile(read, 0.9));
  std::printf("D-Bus ping of the Secret Service p50 %6.3f ms  p90 %6.3f ms\n", percentile(ping, 0.5), percentile(ping, 0.9));
}

// ---- hostile clients ----

double statCPUSeconds(const std::string& path);

// CPU seconds of this process (or of the calling thread alone).
double cpuSeconds(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process (or, given its stat file, a thread) has used so far (user and
// system), from /proc; negative when unknown.
double processCPUSeconds(pid_t pid) { return statCPUSeconds("/proc/" + std::to_string(pid) + "/stat"); }

double statCPUSeconds(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return -1;
  char text[2048] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
  const char* after = std::strrchr(text, ')');
  if (!after || length == 0) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentMiB() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (file) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds used so far by this process's threads, summed by thread name.
std::map<std::string, double> threadCPUByName() {
  std::map<std::string, double> byName;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::string name;
    if (std::FILE* file = std::fopen((entry.path() / "comm").c_str(), "r")) {
      char text[64] = {};
      if (std::fgets(text, sizeof text, file)) name = text;
      std::fclose(file);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    const double used = statCPUSeconds((entry.path() / "stat").string());
    if (used >= 0) byName[name] += used;
  }
  return byName;
}

// Pings every 20 ms on a thread of their own until stopped; their latencies.
class Pinger {
 public:
  Pinger(std::uint16_t port, const std::string& token)
      : thread_([this, bytes = request(R"({"jsonrpc":"2.0","id":9,"method":"ping"})", token), port] {
          pthread_setname_np(pthread_self(), "bench-pinger");
          while (!stop_.load()) {
            const auto start = Clock::now();
            const int status = exchange(port, bytes);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            {
              std::lock_guard lock(mutex_);
              if (status == 200) {
                latencies_.push_back(ms);
              } else {
                ++failures_;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // Stops and gives the sorted latencies and the count of pings without a 200.
  std::pair<std::vector<double>, std::size_t> finish() {
    stop_ = true;
    thread_.join();
    std::sort(latencies_.begin(), latencies_.end());
    return {latencies_, failures_};
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> latencies_;
  std::size_t failures_ = 0;
  std::thread thread_;
};

void printPings(const char* name, std::pair<std::vector<double>, std::size_t> pings) {
  auto& [latencies, failures] = pings;
  const auto over = std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 50; });
  std::printf("%-40s pings %4zu  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  over 50 ms %ld  unanswered %zu\n", name,
              latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
              latencies.empty() ? 0.0 : latencies.back(), static_cast<long>(over), failures);
}

// The kernel's count of connections it dropped because a listener's backlog was full (every
// listener of the network namespace, so other programs' count too); -1 when unknown.
long listenOverflows() {
  std::FILE* file = std::fopen("/proc/net/netstat", "r");
  if (!file) return -1;
  char names[8192], values[8192];
  long found = -1;
  while (found < 0 && std::fgets(names, sizeof names, file) && std::fgets(values, sizeof values, file)) {
    if (std::strncmp(names, "TcpExt:", 7) != 0) continue;
    char* nameSave = nullptr;
    char* valueSave = nullptr;
    for (char *name = strtok_r(names, " \n", &nameSave), *value = strtok_r(values, " \n", &valueSave); name && value;
         name = strtok_r(nullptr, " \n", &nameSave), value = strtok_r(nullptr, " \n", &valueSave)) {
      if (std::strcmp(name, "ListenOverflows") == 0) found = std::atol(value);
    }
  }
  std::fclose(file);
  return found;
}

// Serves the GUI thread's events, then sleeps: processEvents() alone returns at once when
// nothing is pending, and a loop of it would spin.
void serveFor(QCoreApplication& app, std::chrono::milliseconds time) {
  app.processEvents(QEventLoop::AllEvents);
  std::this_thread::sleep_for(time);
}

// `count` idle connections while this process's soft descriptor limit is 1,024, as a
// desktop session starts programs (the app raises its own limit at start; this shows the
// listener at the low limit all the same), with pings from another client meanwhile.
void idleConnections(QCoreApplication& app, std::uint16_t port, const std::string& token, int count, double hold,
                     int warm) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(1024, saved.rlim_cur);
  ::setrlimit(RLIMIT_NOFILE, &low);

  // The endpoint serving before the crowd comes, as in an app that has answered requests
  // before: its sockets' thread has started (growing the descriptor table once, which
  // waits out a grace period of the kernel's), its check threads with the first request,
  // and the keychain's reader has its connection (a key agreement with the keyring).
  const std::string ping = request(R"({"jsonrpc":"2.0","id":9,"method":"ping"})", token);
  std::vector<double> warmUp;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (warmUp.size() < static_cast<std::size_t>(warm) && Clock::now() < deadline) {
    const auto start = Clock::now();
    if (exchange(port, ping) == 200) {
      warmUp.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!warmUp.empty()) {
    std::printf("before the crowd, pings answered in");
    for (const double ms : warmUp) std::printf(" %.1f", ms);
    std::printf(" ms\n");
  }
  const double cpuBefore = cpuSeconds();
  const long overflowsBefore = listenOverflows();
  const auto began = Clock::now();
  auto pinger = std::make_unique<Pinger>(port, token);
  std::pair<std::vector<double>, std::size_t> whileOpening, whileHeld;
  int connected = -1;
  double holdCPU = 0;
  {
    korvani::testing::IdleCrowd crowd(port, count, "/proc/self/exe");
    while ((connected = crowd.connected(std::chrono::milliseconds(0)).value_or(-1)) < 0 && Clock::now() - began < std::chrono::seconds(60)) {
      serveFor(app, std::chrono::milliseconds(5));
    }
    // The crowd held a while longer, every connection of it opened; the CPU counted over
    // its last 2 s, once the listener has taken what it takes of the backlog.
    const auto held = Clock::now();
    while (Clock::now() - held < std::chrono::seconds(1)) serveFor(app, std::chrono::milliseconds(5));
    whileOpening = pinger->finish();
    pinger = std::make_unique<Pinger>(port, token);
    const double holdCPUBefore = cpuSeconds();
    const auto holdFor = std::chrono::duration<double>(1.0 + hold);
    while (Clock::now() - held < holdFor) serveFor(app, std::chrono::milliseconds(5));
    holdCPU = cpuSeconds() - holdCPUBefore;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  const double cpu = cpuSeconds() - cpuBefore;
  const long overflows = listenOverflows() - overflowsBefore;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  whileHeld = pinger->finish();
  std::printf("%d idle connections opened by another process, this one at 1,024 descriptors:\n", connected);
  printPings("  while they are opened (and 1 s after)", whileOpening);
  printPings("  while they are held", whileHeld);
  std::printf("  %.1f s, the benchmark's process used %.2f CPU seconds (%.0f %% of one core); while the crowd was "
              "held: %.0f %% of one core\n",
              elapsed, cpu, 100.0 * cpu / elapsed, 100.0 * holdCPU / hold);
  std::printf("  listen overflows meanwhile (the whole machine's): %ld\n", overflows);
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, file)) std::printf("  machine's load average afterwards: %s", load);
    std::fclose(file);
  }
}

struct Body {
  const char* name;
  std::string text;
};

// Bodies of about 4 MiB, each a tools/call or a batch.
std::vector<Body> wideBodies() {
  const std::size_t size = 4 * 1024 * 1024 - 4096;
  const auto call = [](const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_matches","arguments":)" + arguments +
           "}}";
  };
  std::string wide = "{";
  for (std::size_t i = 0; wide.size() < size; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";
  std::string objects = R"({"limit":5,"x":[)";
  for (std::size_t i = 0; objects.size() < size; ++i) {
    objects += i ? ",{" : "{";
    for (int k = 0; k < 200; ++k) objects += (k ? ",\"m" : "\"m") + std::to_string(k) + "\":" + std::to_string(i);
    objects += "}";
  }
  objects += "]}";
  std::string numbers = R"({"limit":5,"x":[)";
  for (std::size_t i = 0; numbers.size() < size; ++i) numbers += i ? ",1" : "1";
  numbers += "]}";
  std::string text = R"({"limit":5,"x":")" + std::string(size, 't') + R"("})";
  std::string values = R"({"limit":5,"x":[)";
  for (std::size_t i = 0; i < 19000; ++i) values += i ? R"(,"town")" : R"("town")";
  values += "]}";
  std::string batch = "[";
  for (std::size_t i = 0; batch.size() < size; ++i) {
    batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  }
  batch += "]";
  return {{"one object of 4 MiB (refused)", call(wide)},
          {"4 MiB of 200-member objects (refused)", call(objects)},
          {"a list of 2 million numbers (refused)", call(numbers)},
          {"a batch of 4 MiB of pings (refused)", batch},
          {"one text of 4 MiB", call(text)},
          {"a list of 19,000 texts", call(values)}};
}

// One client at a time posts each body five times: wall time, the CPU time of the process
// but for the client's thread, and the resident memory afterwards.
void wideJSON(QCoreApplication& app, std::uint16_t port, const std::string& token, const std::vector<Body>& bodies) {
  for (const auto& body : bodies) {
    const std::string bytes = request(body.text, token);
    std::vector<double> walls, cpus;
    int status = 0;
    for (int i = 0; i < 5; ++i) {
      const double cpuBefore = cpuSeconds();
      const auto start = Clock::now();
      std::atomic<bool> done{false};
      double clientCPU = 0;
      std::thread client([&] {
        const double before = cpuSeconds(RUSAGE_THREAD);
        status = exchange(port, bytes);
        clientCPU = cpuSeconds(RUSAGE_THREAD) - before;
        done = true;
      });
      while (!done.load()) serveFor(app, std::chrono::milliseconds(1));
      client.join();
      walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      // The endpoint's share: the client's own sending and reading left out.
      cpus.push_back((cpuSeconds() - cpuBefore - clientCPU) * 1000);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("%-40s status %d  wall %6.1f–%6.1f ms  endpoint CPU %6.1f–%6.1f ms (median %.1f)  resident %.0f MiB\n",
                body.name, status, walls.front(), walls.back(), cpus.front(), cpus.back(), cpus[2], residentMiB());
  }
}

// Reads the token from the keychain every 20 ms on a thread of its own, as a check does,
// until stopped: how long the keychain alone takes meanwhile.
class KeychainReader {
 public:
  explicit KeychainReader(MCPKeychain& keychain)
      : thread_([this, &keychain] {
          pthread_setname_np(pthread_self(), "bench-keychain");
          while (!stop_.load()) {
            const auto start = Clock::now();
            try {
              keychain.read(MCPToken::account);
            } catch (...) {
            }
            latencies_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  void finishAndPrint(const char* name) {
    stop_ = true;
    thread_.join();
    std::sort(latencies_.begin(), latencies_.end());
    std::printf("  %-38s reads %4zu  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", name, latencies_.size(),
                percentile(latencies_, 0.5), percentile(latencies_, 0.99), latencies_.empty() ? 0.0 : latencies_.back());
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> latencies_;  // its thread's until joined
  std::thread thread_;
};

// One client per hostile body posts it without pause for `seconds`, while pings come every
// 20 ms and the GUI thread's 10 ms timer notes how late it runs; the pings alone first. With
// a keychain, a bare read of the token every 20 ms beside each, for the keychain's own share.
void hostileFlood(QCoreApplication& app, std::uint16_t port, const std::string& token, const std::vector<Body>& bodies,
                  double seconds, MCPKeychain* keychain) {
  // The same pings first with no other client, for the machine's own share of their wait.
  {
    std::atomic<bool> alone{false};
    Pinger pinger(port, token);
    std::optional<KeychainReader> reader;
    if (keychain) reader.emplace(*keychain);
    const double stall = runNotingStalls(app, seconds, alone);
    printPings("pings alone (for comparison)", pinger.finish());
    if (reader) reader->finishAndPrint("keychain reads beside them");
    std::printf("  GUI thread's timer late by at most %.1f ms\n", stall);
  }
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> posted{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      pthread_setname_np(pthread_self(), "bench-hostile");
      const std::string bytes = request(bodies[i].text, token);
      while (!stop.load()) {
        exchange(port, bytes);
        ++posted;
      }
    });
  }
  Pinger pinger(port, token);
  std::optional<KeychainReader> reader;
  if (keychain) reader.emplace(*keychain);
  const auto cpuBefore = threadCPUByName();
  const double stall = runNotingStalls(app, seconds, stop);
  const auto cpuAfter = threadCPUByName();
  for (auto& thread : threads) thread.join();
  printPings("flood of the hostile bodies, one client each", pinger.finish());
  if (reader) reader->finishAndPrint("keychain reads beside it");
  std::printf("  %zu bodies posted; GUI thread's timer late by at most %.1f ms\n", posted.load(), stall);
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, file)) std::printf("  machine's load average afterwards: %s", load);
    std::fclose(file);
  }
  // Threads that ended meanwhile are missing from the second count; the endpoint's never end.
  std::printf("  share of one CPU by thread:");
  for (const auto& [name, used] : cpuAfter) {
    const auto before = cpuBefore.find(name);
    const double share = 100.0 * (used - (before == cpuBefore.end() ? 0.0 : before->second)) / seconds;
    if (share >= 1.0) std::printf(" %s %.0f %%", name.c_str(), share);
  }
  std::printf("\n");
}

// One local process floods the endpoint with requests that carry no token, from a few
// threads, each keeping its last 256 answered sockets open instead of closing them (as a
// careless or hostile client does), while another client pings with the token.
void tokenlessFlood(QCoreApplication& app, std::uint16_t port, const std::string& token, int threads,
                    double seconds) {
  {
    std::atomic<bool> alone{false};
    Pinger pinger(port, token);
    runNotingStalls(app, seconds, alone);
    printPings("pings alone (for comparison)", pinger.finish());
  }
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string bytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> refused{0}, other{0};
  std::vector<std::thread> flood;
  const long overflowsBefore = listenOverflows();
  for (int i = 0; i < threads; ++i) {
    flood.emplace_back([&] {
      pthread_setname_np(pthread_self(), "bench-tokenless");
      std::deque<int> kept;
      while (!stop.load()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::close(fd);
          ++other;
          continue;
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char answer[512];
        const ssize_t count = ::recv(fd, answer, sizeof answer, 0);
        if (count > 12 && std::strncmp(answer, "HTTP/1.1 401", 12) == 0) {
          ++refused;
        } else {
          ++other;
        }
        kept.push_back(fd);
        if (kept.size() > 256) {
          ::close(kept.front());
          kept.pop_front();
        }
      }
      for (const int fd : kept) ::close(fd);
    });
  }
  Pinger pinger(port, token);
  const double stall = runNotingStalls(app, seconds, stop);
  for (auto& thread : flood) thread.join();
  const long overflowsAfter = listenOverflows();
  printPings("pings beside a flood without the token", pinger.finish());
  std::printf("  %zu refused 401, %zu other; listen overflows %ld; GUI thread's timer late by at most %.1f ms\n",
              refused.load(), other.load(),
              overflowsBefore >= 0 && overflowsAfter >= 0 ? overflowsAfter - overflowsBefore : -1L, stall);
}

// The process that owns `name` on this session bus (the keyring daemon that
// scripts/bench-mcp.sh starts owns the Secret Service; the bus itself owns
// org.freedesktop.DBus), or 0.
pid_t busNameOwner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  pid_t pid = 0;
  if (reply) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    pid = static_cast<pid_t>(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // The idle crowd, when this program is started as one.
  if (korvani::testing::IdleCrowd::serveIfAsked(argc, argv)) return 0;
  // The heaps' steps and the descriptor table set while the process has one thread, as the
  // app's main does.
  platform::growHeapsInLargeSteps();
  platform::reserveDescriptors(MCPConnections::descriptorsReserved({}));
  double seconds = 5;
  int clients = 16;
  std::int64_t postings = 10000;
  std::string bridge = (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "Sources" /
                        "korvani-mcp" / "korvani-mcp")
                           .string();
  std::string wrk = "/usr/bin/wrk";
  int repeat = 1;
  int idle = 10000;
  double hold = 2;
  int warm = 3;
  bool hostileOnly = false;
  bool idleOnly = false;
  bool tokenlessOnly = false;
  int tokenlessThreads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--seconds") seconds = std::atof(argv[i + 1]);
    if (name == "--clients") clients = std::atoi(argv[i + 1]);
    if (name == "--postings") postings = std::atoll(argv[i + 1]);
    if (name == "--bridge") bridge = argv[i + 1];
    if (name == "--wrk") wrk = argv[i + 1];
    if (name == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--idle") idle = std::atoi(argv[i + 1]);
    if (name == "--hold") hold = std::max(0.5, std::atof(argv[i + 1]));
    if (name == "--warm") warm = std::max(0, std::atoi(argv[i + 1]));
    if (name == "--hostile-only") hostileOnly = std::atoi(argv[i + 1]) != 0;
    if (name == "--idle-only") idleOnly = hostileOnly = std::atoi(argv[i + 1]) != 0;
    if (name == "--tokenless-only") tokenlessOnly = std::atoi(argv[i + 1]) != 0;
    if (name == "--tokenless-threads") tokenlessThreads = std::max(1, std::atoi(argv[i + 1]));
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);

  // The token as the app finds it: the environment's, else the keychain's (made if none).
  auto keychain = std::make_shared<MCPKeychain>(std::make_shared<platform::SecretServiceKeychain>());
  auto token = std::make_shared<MCPToken>(keychain);
  const auto current = token->current();
  if (!current) {
    std::fprintf(stderr, "No MCP token could be read or made: is a keyring unlocked?\n");
    return 1;
  }
  const bool fromKeychain = !std::getenv("KORVANI_MCP_TOKEN") || !*std::getenv("KORVANI_MCP_TOKEN");

  std::fprintf(stdout, "Seeding %lld scored postings...\n", static_cast<long long>(postings));
  auto source = std::make_shared<BenchSource>(seededStore(postings));
  MCPListenerOptions options;
  options.version = "bench";
  options.token = token;
  MCPListener listener(source, 0, std::move(options));
  listener.start();
  while (listener.state().kind() != MCPListener::State::Kind::running) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (listener.state().kind() == MCPListener::State::Kind::failed) {
      std::fprintf(stderr, "%s\n", listener.state().summary().c_str());
      return 1;
    }
  }
  const std::uint16_t port = listener.state().port();
  std::printf("token from %s; %d clients, %.0f s each, one request per connection\n",
              fromKeychain ? "the keychain" : "KORVANI_MCP_TOKEN", clients, seconds);

  const std::string toolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string listMatches =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_matches","arguments":{}}})";
  if (tokenlessOnly) {
    tokenlessFlood(app, port, *current, tokenlessThreads, seconds);
    hostileOnly = idleOnly = true;
    idle = 0;
  }
  // --hostile-only 1 goes straight to the hostile clients.
  if (!hostileOnly) {
    if (fromKeychain) {
      // The same flood with the token from the environment, beside the keychain's, in turns;
      // and how much of a CPU the keyring daemon takes while the keychain answers every check.
      MCPListenerOptions environmentOptions;
      environmentOptions.version = "bench";
      environmentOptions.token = std::make_shared<MCPToken>(keychain, [value = *current] { return std::optional(value); });
      MCPListener environmentListener(source, 0, std::move(environmentOptions));
      environmentListener.start();
      while (environmentListener.state().kind() != MCPListener::State::Kind::running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }
      const std::uint16_t environmentPort = environmentListener.state().port();
      std::vector<double> fromKeychainRates, fromEnvironmentRates, daemonShares, busShares;
      for (int round = 0; round < repeat; ++round) {
        const pid_t daemon = busNameOwner("org.freedesktop.secrets");
        const pid_t bus = busNameOwner("org.freedesktop.DBus");
        const double daemonBefore = daemon ? processCPUSeconds(daemon) : -1;
        const double busBefore = bus ? processCPUSeconds(bus) : -1;
        const auto began = Clock::now();
        const Figures keychainFlood = flood(app, port, toolsList, *current, clients, seconds);
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        const double daemonAfter = daemon ? processCPUSeconds(daemon) : -1;
        const double busAfter = bus ? processCPUSeconds(bus) : -1;
        print("tools/list, keychain token", keychainFlood);
        const Figures environmentFlood = flood(app, environmentPort, toolsList, *current, clients, seconds);
        print("tools/list, KORVANI_MCP_TOKEN", environmentFlood);
        fromKeychainRates.push_back(keychainFlood.perSecond);
        fromEnvironmentRates.push_back(environmentFlood.perSecond);
        if (daemonBefore >= 0 && daemonAfter >= 0) {
          daemonShares.push_back(100.0 * (daemonAfter - daemonBefore) / elapsed);
          std::printf("  keyring daemon: %.0f %% of one CPU during the keychain flood\n", daemonShares.back());
        }
        if (busBefore >= 0 && busAfter >= 0) {
          busShares.push_back(100.0 * (busAfter - busBefore) / elapsed);
          std::printf("  session bus daemon: %.0f %% of one CPU during the keychain flood\n", busShares.back());
        }
      }
      const auto spread = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::to_string(static_cast<long>(values.front())) + "–" + std::to_string(static_cast<long>(values.back())) +
               " (median " + std::to_string(static_cast<long>(values[values.size() / 2])) + ")";
      };
      std::printf("tools/list over %d rounds: keychain token %s req/s; KORVANI_MCP_TOKEN %s req/s\n", repeat,
                  spread(fromKeychainRates).c_str(), spread(fromEnvironmentRates).c_str());
      if (!daemonShares.empty()) std::printf("keyring daemon's share of one CPU: %s %%\n", spread(daemonShares).c_str());
      if (!busShares.empty()) std::printf("session bus daemon's share of one CPU: %s %%\n", spread(busShares).c_str());
      bool stopped = false;
      environmentListener.shutdown([&] { stopped = true; });
      while (!stopped) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } else {
      print("tools/list", flood(app, port, toolsList, *current, clients, seconds));
    }
    if (std::filesystem::exists(wrk)) {
      const double rate = wrkFlood(wrk, port, toolsList, *current, seconds);
      if (rate < 0) {
        std::printf("tools/list through wrk failed (missing, or some answers were not 200)\n");
      } else {
        std::printf("tools/list, wrk -t2 -c16       %9.0f req/s\n", rate);
      }
    } else {
      std::printf("wrk not found at %s; pass --wrk PATH (Debian package wrk)\n", wrk.c_str());
    }
    print("tools/call list_matches", flood(app, port, listMatches, *current, clients, seconds));
    print("list_matches, one client", flood(app, port, listMatches, *current, 1, seconds));

    if (fromKeychain) keychainRoundTrips(*keychain);

    if (std::filesystem::exists(bridge)) {
      const auto trips = bridgeRoundTrips(app, bridge, port, toolsList, 2000);
      std::printf("bridge tools/list round trip  %7.0f lines/s  p50 %6.3f ms  p90 %6.3f ms  max %7.2f ms\n",
                  trips.linesPerSecond, trips.p50, trips.p90, trips.max);
    } else {
      std::printf("bridge not found at %s; pass --bridge PATH\n", bridge.c_str());
    }
  }

  std::printf("-- hostile clients --\n");
  if (!idleOnly) {
    tokenlessFlood(app, port, *current, tokenlessThreads, seconds);
    const auto bodies = wideBodies();
    wideJSON(app, port, *current, bodies);
    hostileFlood(app, port, *current, bodies, seconds, fromKeychain ? keychain.get() : nullptr);
  }
  if (idle > 0) idleConnections(app, port, *current, idle, hold, warm);

  bool done = false;
  listener.shutdown([&] { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return 0;
}
