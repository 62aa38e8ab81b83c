#include "Korvani/Services/MCP/MCPConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <system_error>
#include <set>
#include <unordered_map>

#include "KorvaniKit/Runtime/Threads.h"
#include "Platform/DescriptorLimit.h"
#include "Platform/Processors.h"

namespace korvani {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t listenerKey = MCPConnections::listenerID;
constexpr std::uint64_t wakeKey = 1;
constexpr std::size_t readSize = 65536;
// Connections accepted per wake-up, so the open ones are served between batches.
constexpr int acceptsAtOnce = 64;
// How long the listener rests when the process is out of descriptors and no connection of
// ours can make room.
constexpr auto outOfDescriptorsRest = std::chrono::milliseconds(100);
// How much the bulk reader lowers its own priority (a nice value, added).
constexpr int bulkNiceness = 10;
// Sockets handed to the closer and not closed yet, at most; past that the loop closes its
// own (the closer then lacks a processor, and descriptors must not pile up meanwhile).
constexpr std::size_t closesPending = 256;
// While the closer has had work within the patience, it looks for more at each poll.
constexpr auto closerPoll = std::chrono::milliseconds(1);
constexpr auto closerPatience = std::chrono::milliseconds(50);
// How many times the loop looks for more connections, without sleeping, after accepting
// one: some tens of microseconds, longer than a crowd takes to connect the next one.
constexpr int looksAfterAccepting = 64;
// The turn the sockets' loop asks the scheduler for.
constexpr auto shortTurn = std::chrono::nanoseconds(std::chrono::microseconds(200));

void wake(int eventFD) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto ignored = ::write(eventFD, &one, sizeof one);
}

const char* operationName(int op) {
  switch (op) {
    case EPOLL_CTL_ADD: return "add";
    case EPOLL_CTL_MOD: return "change";
    default: return "remove";
  }
}

// One line on standard error, written in one call so lines of several threads do not mix.
void logLine(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// What the log says when epoll refused to watch a socket.
void logEpollFailure(int op, const char* socket, const char* outcome, int error) {
  logLine(std::string("Korvani's MCP endpoint: epoll_ctl could not ") + operationName(op) + " " + socket + " (" +
          std::strerror(error) + "); " + outcome);
}

}  // namespace

struct MCPConnections::Connection {
  // `bulk`: the bulk reader holds the connection; the loop keeps only this record of it.
  enum class Phase { reading, bulk, waiting, writing, lingering };

  ID id = 0;
  // Its socket: with the loop's record, or with the bulk reader's while that holds it.
  FileDescriptor socket;
  Phase phase = Phase::reading;
  HTTPWire::Framer framer;
  std::size_t counted = 0;  // framer bytes counted in buffered_
  std::string output;
  std::size_t written = 0;
  MCPConnections::AfterAnswer after = MCPConnections::AfterAnswer::linger;
  bool peerClosed = false;
  bool receivedAny = false;
  Clock::time_point began;
  Clock::time_point lastActivity;
  Clock::time_point lingerUntil;
  bool dropping = false;  // the bulk reader was told to drop it
};

struct MCPConnections::ConnectionTable {
  std::unordered_map<std::uint64_t, Connection> connections;
  // The connections still reading their request, oldest first (ids grow with each accept).
  std::set<ID> reading;
  // The answered connections waiting for their peer to close, oldest first.
  std::set<ID> lingering;
};

// Reads large bodies on a thread of its own that has lowered its priority. It holds a
// connection from the loop's hand-over until it hands it back through the loop's commands:
// complete, over the total buffered, or ended (peer closed, failed, timed out, dropped on
// the loop's word). It never closes a socket: the loop does, once it has the record back.
// The locks it shares with the loop it holds only to pass a record, never across a system
// call, since a thread that runs last must not hold up one that others wait for.
class MCPConnections::BulkReader {
 public:
  // Throws std::system_error (with errno) when its descriptors or thread cannot be made.
  explicit BulkReader(MCPConnections& owner)
      : owner_(owner),
        epoll_(FileDescriptor::checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
        wake_(FileDescriptor::checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeKey;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    thread_ = startThread("mcp-bulk", [this] { run(); });
  }
  ~BulkReader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake(wake_.get());
    thread_.join();
    // What it still held: its records close their sockets as they go.
    for (const auto& [id, connection] : connections_) owner_.buffered_ -= connection->counted;
    for (const auto& connection : inbox_) {
      if (connection) owner_.buffered_ -= connection->counted;
    }
  }
  BulkReader(const BulkReader&) = delete;
  BulkReader& operator=(const BulkReader&) = delete;

  // Loop thread.
  void adopt(std::shared_ptr<Connection> connection) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(connection));
    }
    wake(wake_.get());
  }
  void drop(ID id) {
    {
      std::lock_guard lock(mutex_);
      drops_.push_back(id);
    }
    wake(wake_.get());
  }

 private:
  void run() {
    // Its bytes come after every other client's.
    platform::lowerThreadPriority(bulkNiceness);

    std::vector<epoll_event> events(64);
    auto lastSweep = Clock::now();
    while (true) {
      const int timeout = connections_.empty() ? -1 : 100;
      const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout);
      if (count < 0 && errno != EINTR) break;
      for (int i = 0; i < count; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == wakeKey) {
          std::uint64_t value = 0;
          [[maybe_unused]] const auto ignored = ::read(wake_.get(), &value, sizeof value);
          if (!takeInbox()) return;
          continue;
        }
        const auto found = connections_.find(key);
        if (found == connections_.end()) continue;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          handBack(key, Command::Kind::bulkEnded);
        } else {
          readFrom(*found->second);
        }
      }
      const auto now = Clock::now();
      if (now - lastSweep >= std::chrono::milliseconds(50)) {
        sweep(now);
        lastSweep = now;
      }
    }
  }

  // False once stopping.
  bool takeInbox() {
    std::vector<std::shared_ptr<Connection>> adopted;
    std::vector<ID> drops;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      adopted.swap(inbox_);
      drops.swap(drops_);
    }
    for (auto& connection : adopted) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = connection->id;
      const ID id = connection->id;
      const int fd = connection->socket.get();
      connections_.emplace(id, std::move(connection));
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        logEpollFailure(EPOLL_CTL_ADD, "a connection with a large body", "closed it", errno);
        handBack(id, Command::Kind::bulkEnded);
      }
    }
    // One dropped before it came is handed back as it comes, just above.
    for (const ID id : drops) {
      if (connections_.contains(id)) handBack(id, Command::Kind::bulkEnded);
    }
    return true;
  }

  void readFrom(Connection& connection) {
    char chunk[readSize];
    const ssize_t count = ::recv(connection.socket.get(), chunk, sizeof chunk, 0);
    if (count < 0) {
      if (errno != EAGAIN && errno != EINTR) handBack(connection.id, Command::Kind::bulkEnded);
      return;
    }
    if (count == 0) {  // half a request and the end of the stream: nothing to answer
      handBack(connection.id, Command::Kind::bulkEnded);
      return;
    }
    connection.lastActivity = Clock::now();
    const std::size_t before = connection.framer.buffered();
    const auto status = connection.framer.feed(std::string_view(chunk, static_cast<std::size_t>(count)));
    const std::size_t after = connection.framer.buffered();
    owner_.buffered_ += after;
    owner_.buffered_ -= before;
    connection.counted = after;
    if (status == HTTPWire::Framer::Status::complete) {
      handBack(connection.id, Command::Kind::bulkComplete);
    } else if (owner_.buffered_.load() > owner_.limits_.totalBytes) {
      handBack(connection.id, Command::Kind::bulkOverTotal);
    }
  }

  void sweep(Clock::time_point now) {
    std::vector<ID> expired;
    for (const auto& [id, connection] : connections_) {
      if (now - connection->lastActivity >= owner_.limits_.idle || now - connection->began >= owner_.limits_.whole) {
        expired.push_back(id);
      }
    }
    for (const ID id : expired) handBack(id, Command::Kind::bulkEnded);
  }

  void handBack(ID id, Command::Kind kind) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // One left in this set would only wake this thread for an id it no longer knows.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, found->second->socket.get(), nullptr) != 0 && errno != ENOENT) {
      logEpollFailure(EPOLL_CTL_DEL, "a connection with a large body", "it is handed back all the same", errno);
    }
    auto connection = std::move(found->second);
    connections_.erase(found);
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.commands_.push_back(Command{id, kind, {}, std::move(connection)});
    }
    wake(owner_.wake_.get());
  }

  MCPConnections& owner_;
  FileDescriptor epoll_;
  FileDescriptor wake_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> inbox_;
  std::vector<ID> drops_;
  bool stopping_ = false;
  std::unordered_map<ID, std::shared_ptr<Connection>> connections_;  // its thread only
  std::jthread thread_;
};

// Closes the sockets of ended connections on a thread of its own. Ending a TCP connection
// is the dearest step of making room for a new one (the reset or the closing handshake
// runs through both ends' stacks in the closing thread), and a crowd that connects as fast
// as it can would otherwise outpace the loop, so that a real client waits in the
// listener's backlog behind thousands of them. The loop hands its sockets over once a
// turn. It takes them out of its epoll set itself, except those of connections dropped
// before their request was complete, which the closer takes out: ids are never reused, so
// an event of such a socket not yet closed finds no connection and is ignored.
class MCPConnections::Closer {
 public:
  explicit Closer(int epoll) : epoll_(epoll), thread_(startThread("mcp-close", [this] { run(); })) {}
  ~Closer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
    closeNow();
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // Loop thread. `reset`: for a connection dropped before its request was complete, which
  // waits for nothing; cheaper for both ends than an orderly close, and our end is gone at
  // once instead of waiting in FIN-WAIT for a peer that never closes.
  void add(FileDescriptor socket, bool reset) { batch_.push_back(Socket{std::move(socket), reset}); }
  // Loop thread: hands this turn's sockets over, or closes them here while the thread lags
  // far behind (it lacks a processor, and descriptors must not pile up meanwhile). Wakes it
  // only when it sleeps: while it has work it looks for more every millisecond, since a
  // thread woken from the loop tends to be put on the loop's processor and take it over.
  void handOverTurn() {
    if (batch_.empty()) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (pending_.size() < closesPending) {
        for (Socket& socket : batch_) pending_.push_back(std::move(socket));
        batch_.clear();
        wake = asleep_;
      }
    }
    if (wake) ready_.notify_one();
    for (Socket& socket : batch_) close(socket);
    batch_.clear();
  }
  // Loop thread, which needs the descriptors now: closes what waits, here; whether any did.
  bool closeNow() {
    std::vector<Socket> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(pending_);
    }
    for (Socket& socket : batch_) taken.push_back(std::move(socket));
    batch_.clear();
    for (Socket& socket : taken) close(socket);
    return !taken.empty();
  }

 private:
  struct Socket {
    FileDescriptor fd;
    bool reset;
  };

  void close(Socket& socket) {
    if (socket.reset) {
      // A copy of the descriptor in a child still starting would keep it in the set.
      if (::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket.fd.get(), nullptr) != 0 && errno != ENOENT) {
        logEpollFailure(EPOLL_CTL_DEL, "a connection it resets", "it is closed all the same", errno);
      }
      const ::linger now{1, 0};
      ::setsockopt(socket.fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    socket.fd.close();
  }

  void run() {
    std::vector<Socket> taken;
    auto lastWork = Clock::now();
    while (true) {
      {
        std::unique_lock lock(mutex_);
        if (Clock::now() - lastWork < closerPatience) {
          ready_.wait_for(lock, closerPoll, [this] { return stopping_; });
        } else {
          asleep_ = true;
          ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
          asleep_ = false;
        }
        if (stopping_) return;
        taken.swap(pending_);
      }
      if (taken.empty()) continue;
      for (Socket& socket : taken) close(socket);
      taken.clear();
      lastWork = Clock::now();
    }
  }

  const int epoll_;
  std::vector<Socket> batch_;  // loop thread only
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Socket> pending_;
  bool asleep_ = false;
  bool stopping_ = false;
  std::jthread thread_;
};

std::shared_ptr<MCPConnections> MCPConnections::open(std::uint16_t port, Limits limits, OnRequest onRequest,
                                                     EpollFault fault) {
  FileDescriptor listener =
      FileDescriptor::checked(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
  const auto fail = [](const char* what) { throw std::system_error(errno, std::generic_category(), what); };
  // A stop and a start in a row must not trip over connections still closing.
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener.get(), SOMAXCONN) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  FileDescriptor wake = FileDescriptor::checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd");

  auto connections = std::shared_ptr<MCPConnections>(new MCPConnections(
      std::move(listener), std::move(wake), ntohs(address.sin_port), limits, std::move(onRequest), std::move(fault)));
  connections->thread_ = startThread("mcp-sockets", [raw = connections.get()] { raw->run(); });
  return connections;
}

MCPConnections::MCPConnections(FileDescriptor listener, FileDescriptor wake, std::uint16_t port, Limits limits,
                               OnRequest onRequest, EpollFault fault)
    : listener_(std::move(listener)),
      wake_(std::move(wake)),
      epoll_(FileDescriptor::checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      port_(port),
      limits_(limits),
      onRequest_(std::move(onRequest)),
      fault_(std::move(fault)),
      table_(std::make_unique<ConnectionTable>()) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = listenerKey;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  event.data.u64 = wakeKey;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
  bulk_ = std::make_unique<BulkReader>(*this);
  closer_ = std::make_unique<Closer>(epoll_.get());
}

MCPConnections::~MCPConnections() {
  close();
  // A loop that never started leaves its helpers here.
  bulk_.reset();
  closer_.reset();
}

void MCPConnections::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  wake(wake_.get());
  if (thread_.joinable()) thread_.join();
}

void MCPConnections::respond(ID id, std::string bytes, AfterAnswer after) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;  // aborted or gone meanwhile
    const int fd = found->second;
    waiting_.erase(found);
    // Written here rather than after a hand-over to the loop: the client is waiting for
    // it. What the socket does not take now, the loop writes when it can.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    if (sent == bytes.size()) {
      // The client reads until the end of the stream: it has its answer now, not once the
      // loop gets round to ending our side.
      ::shutdown(fd, SHUT_WR);
      const auto kind = after == AfterAnswer::close ? Command::Kind::answeredClose : Command::Kind::answered;
      commands_.push_back(Command{id, kind, {}, nullptr});
    } else if (errno == EAGAIN) {
      commands_.push_back(Command{id, Command::Kind::answer, bytes.substr(sent), nullptr, after});
    } else {
      commands_.push_back(Command{id, Command::Kind::abort, {}, nullptr});  // the peer is gone
    }
  }
  wake(wake_.get());
}

bool MCPConnections::isWaiting(ID id) {
  std::lock_guard lock(mutex_);
  return !closed_ && waiting_.contains(id);
}

void MCPConnections::abort(ID id) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    commands_.push_back(Command{id, Command::Kind::abort, {}, nullptr});
  }
  wake(wake_.get());
}

bool MCPConnections::control(int op, ID id, int fd, std::uint32_t events) {
  if (fault_) {
    if (const int error = fault_(op, id)) {
      errno = error;
      return false;
    }
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  return ::epoll_ctl(epoll_.get(), op, fd, op == EPOLL_CTL_DEL ? nullptr : &event) == 0;
}

bool MCPConnections::watch(Connection& connection, std::uint32_t events) {
  if (control(EPOLL_CTL_MOD, connection.id, connection.socket.get(), events)) return true;
  // Left with the events it had, it would be served wrongly (a half-closed peer reported
  // again and again, an answer never written): it goes, the listener and the others stay.
  logEpollFailure(EPOLL_CTL_MOD, "a connection", "closed it", errno);
  finish(connection.id);
  return false;
}

std::size_t MCPConnections::descriptorsReserved(const Limits& limits) { return limits.connections + closesPending + 511; }

void MCPConnections::run() {
  // Nothing to do when the app grew the table at its start.
  platform::reserveDescriptors(descriptorsReserved(limits_));
  platform::preferShortTurns(shortTurn);
  std::vector<epoll_event> events(64);
  auto lastSweep = Clock::now();
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) break;
    }
    // Wakes for the sweep while connections are open or the listener rests. Right after
    // accepting it looks again a few times without sleeping (unless the listener rests): a
    // crowd connecting without pause would wake it at once, and the kernel takes such a
    // wake-up for a hand-over and moves the loop onto the connecting process's processor,
    // where the two then take turns.
    const bool keepLooking = listenerWatched_ && looksLeft_ > 0;
    if (keepLooking) --looksLeft_;
    const int timeout = keepLooking ? 0 : table_->connections.empty() && listenerWatched_ ? -1 : 100;
    const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout);
    if (count < 0 && errno != EINTR) break;
    wakeUps_.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      const std::uint64_t key = events[i].data.u64;
      if (key == listenerKey) {
        acceptAll();
      } else if (key == wakeKey) {
        std::uint64_t value = 0;
        [[maybe_unused]] const auto ignored = ::read(wake_.get(), &value, sizeof value);
        takeCommands();
      } else {
        const auto found = table_->connections.find(key);
        if (found == table_->connections.end()) continue;
        Connection& connection = found->second;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          finish(key);
          continue;
        }
        if (events[i].events & EPOLLOUT) writeTo(connection);
        // The connection may be gone after the write.
        const auto again = table_->connections.find(key);
        if (again != table_->connections.end() && (events[i].events & (EPOLLIN | EPOLLRDHUP))) {
          readFrom(again->second);
        }
      }
    }
    const auto now = Clock::now();
    if (now - lastSweep >= std::chrono::milliseconds(50)) {
      sweep(now);
      lastSweep = now;
    }
    closer_->handOverTurn();
    if (!listenerWatched_ && now >= acceptAgainAt_ && open_.load() - dropping_ < limits_.connections) {
      watchListener(true);
    }
  }

  // The bulk reader first: it may still be reading sockets closed below.
  bulk_.reset();
  {
    std::lock_guard lock(mutex_);
    for (const auto& command : commands_) {
      if (command.connection) buffered_ -= command.connection->counted;
    }
    commands_.clear();
  }
  for (auto& [id, connection] : table_->connections) buffered_ -= connection.counted;
  table_->connections.clear();  // closes their sockets
  table_->reading.clear();
  table_->lingering.clear();
  open_ = 0;
  closer_.reset();
  // The port is free again once the loop has ended; the wake-up stays until the object goes,
  // since an answering thread may still be about to write to it.
  listener_.reset();
  epoll_.reset();
}

void MCPConnections::watchListener(bool watched) {
  if (listenerWatched_ == watched) return;
  if (control(watched ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenerID, listener_.get(), EPOLLIN)) {
    listenerWatched_ = watched;
    return;
  }
  const int error = errno;
  if (!watched && error == ENOENT) {  // not in the set: as good as taken out
    listenerWatched_ = false;
    return;
  }
  // The listener is never closed for it: taken for watched when it is not, no connection
  // would ever be accepted again. It rests and is tried again shortly.
  if (watched) acceptAgainAt_ = Clock::now() + outOfDescriptorsRest;
  logEpollFailure(watched ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, "the listening socket",
                  watched ? "it tries again shortly" : "it stays watched", error);
}

MCPConnections::Eviction MCPConnections::evictOldest() {
  // An answered connection has had all it came for: it goes first, in order.
  if (!table_->lingering.empty()) {
    finish(*table_->lingering.begin());
    ++evicted_;
    return Eviction::closed;
  }
  if (table_->reading.empty()) return Eviction::none;
  const ID oldest = *table_->reading.begin();
  const bool held = table_->connections.at(oldest).phase == Connection::Phase::bulk;
  finish(oldest, Ending::reset);
  ++evicted_;
  return held ? Eviction::pending : Eviction::closed;
}

void MCPConnections::acceptAll() {
  for (int accepted = 0; accepted < acceptsAtOnce; ++accepted) {
    const bool full = open_.load() - dropping_ >= limits_.connections;
    if (full && table_->reading.empty() && table_->lingering.empty()) {
      // Every slot waits for an answer: rest until one of them finishes.
      watchListener(false);
      return;
    }
    FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // Room is made only for a connection that is there (reaching the cap closes nothing),
    // and after accepting it rather than after asking whether one waits: one call less for
    // each of a crowd.
    if (socket && full) evictOldest();
    if (!socket) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Descriptors still waiting for the closer are needed now.
        if (closer_->closeNow()) continue;
        if (evictOldest() == Eviction::closed) {
          closer_->closeNow();
          continue;
        }
        // The level-triggered listener would report the same backlog again at once. A
        // descriptor the bulk reader gives back wakes it sooner.
        watchListener(false);
        acceptAgainAt_ = Clock::now() + outOfDescriptorsRest;
        return;
      }
      return;  // EAGAIN: the backlog is empty
    }
    const ID id = nextID_++;
    if (!control(EPOLL_CTL_ADD, id, socket.get(), EPOLLIN | EPOLLRDHUP)) {
      logEpollFailure(EPOLL_CTL_ADD, "a new connection", "closed it", errno);
      continue;  // the socket closes as it goes
    }
    Connection connection;
    connection.id = id;
    connection.socket = std::move(socket);
    connection.framer = HTTPWire::Framer(limits_.framing);
    connection.began = connection.lastActivity = Clock::now();
    const auto added = table_->connections.emplace(id, std::move(connection)).first;
    table_->reading.insert(id);
    ++open_;
    looksLeft_ = looksAfterAccepting;
    // A client sends its request right after connecting: read it now, before connections
    // accepted after it can push it out.
    readFrom(added->second);
  }
}

void MCPConnections::readFrom(Connection& connection) {
  char chunk[readSize];
  const ssize_t count = ::recv(connection.socket.get(), chunk, sizeof chunk, 0);
  if (count < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    finish(connection.id);
    return;
  }
  if (count == 0) {
    connection.peerClosed = true;
    switch (connection.phase) {
      case Connection::Phase::reading:
      case Connection::Phase::lingering:
        // Half a request and the end of the stream: nothing to answer. An answered
        // connection is done once the peer has closed too.
        finish(connection.id);
        return;
      case Connection::Phase::waiting:
      case Connection::Phase::writing:
        // Half-closed after its request: it still gets its answer. Stop listening for
        // reads, which would now report the end of the stream again and again.
        watch(connection, connection.phase == Connection::Phase::writing ? std::uint32_t(EPOLLOUT) : 0u);
        return;
      case Connection::Phase::bulk:  // not watched here
        return;
    }
    return;
  }
  connection.lastActivity = Clock::now();
  connection.receivedAny = true;
  if (connection.phase != Connection::Phase::reading) return;  // one request per connection

  const std::size_t before = connection.framer.buffered();
  const auto status = connection.framer.feed(std::string_view(chunk, static_cast<std::size_t>(count)));
  const std::size_t after = connection.framer.buffered();
  buffered_ += after;
  buffered_ -= before;
  connection.counted = after;

  switch (status) {
    case HTTPWire::Framer::Status::incomplete:
      if (buffered_.load() > limits_.totalBytes) {
        answer(connection, HTTPWire::response(503, {}, "Korvani is busy with other requests. Try again."));
      } else if (connection.framer.declaredBody() > limits_.bulkBytes) {
        handOver(connection);
      }
      return;
    case HTTPWire::Framer::Status::headTooLarge:
    case HTTPWire::Framer::Status::bodyTooLarge:
    case HTTPWire::Framer::Status::controlBytes:
      answer(connection, HTTPWire::response(HTTPWire::refusalStatus(status), {}, HTTPWire::refusalText(status)));
      return;
    case HTTPWire::Framer::Status::complete:
      framed(connection);
      return;
  }
}

void MCPConnections::framed(Connection& connection) {
  buffered_ -= connection.counted;
  connection.counted = 0;
  connection.phase = Connection::Phase::waiting;
  table_->reading.erase(connection.id);
  // Only a connection that is answered needs it: idle ones in a flood cost one call less.
  const int yes = 1;
  ::setsockopt(connection.socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  {
    std::lock_guard lock(mutex_);
    waiting_.emplace(connection.id, connection.socket.get());
  }
  onRequest_(weak_from_this(), connection.id, connection.framer.take());
}

void MCPConnections::handOver(Connection& connection) {
  if (!control(EPOLL_CTL_DEL, connection.id, connection.socket.get(), 0)) {
    // Still watched here, this loop would read bytes meant for the bulk reader.
    logEpollFailure(EPOLL_CTL_DEL, "a connection with a large body", "closed it", errno);
    finish(connection.id, Ending::reset);
    return;
  }
  auto held = std::make_shared<Connection>(std::move(connection));
  // What stays here: its id, socket and age, for the cap and for closing it.
  connection.phase = Connection::Phase::bulk;
  connection.counted = 0;
  connection.framer = HTTPWire::Framer(limits_.framing);
  bulk_->adopt(std::move(held));
}

void MCPConnections::takeBack(Command& command) {
  const auto found = table_->connections.find(command.id);
  if (found == table_->connections.end()) {  // never: its record leaves only from here
    buffered_ -= command.connection->counted;
    return;
  }
  Connection& connection = found->second;
  const bool dropped = connection.dropping;
  if (dropped) --dropping_;
  connection = std::move(*command.connection);
  connection.dropping = false;
  if (dropped || command.kind == Command::Kind::bulkEnded) {
    finish(command.id);
    return;
  }
  if (!control(EPOLL_CTL_ADD, connection.id, connection.socket.get(), EPOLLIN | EPOLLRDHUP)) {
    logEpollFailure(EPOLL_CTL_ADD, "a connection with a large body", "closed it", errno);
    finish(command.id);
    return;
  }
  if (command.kind == Command::Kind::bulkOverTotal) {
    answer(connection, HTTPWire::response(503, {}, "Korvani is busy with other requests. Try again."));
  } else {
    framed(connection);
  }
}

void MCPConnections::answer(Connection& connection, std::string bytes, AfterAnswer after) {
  buffered_ -= connection.counted;
  connection.counted = 0;
  connection.framer = HTTPWire::Framer(limits_.framing);  // drops what it held
  connection.output = std::move(bytes);
  connection.written = 0;
  connection.after = after;
  connection.phase = Connection::Phase::writing;
  table_->reading.erase(connection.id);
  writeTo(connection);
}

void MCPConnections::writeTo(Connection& connection) {
  if (connection.phase != Connection::Phase::writing) return;
  while (connection.written < connection.output.size()) {
    const ssize_t count = ::send(connection.socket.get(), connection.output.data() + connection.written,
                                 connection.output.size() - connection.written, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        const std::uint32_t reading = connection.peerClosed ? 0u : std::uint32_t(EPOLLIN | EPOLLRDHUP);
        watch(connection, std::uint32_t(EPOLLOUT) | reading);
        return;
      }
      finish(connection.id);
      return;
    }
    connection.written += static_cast<std::size_t>(count);
  }
  connection.output = std::string();
  linger(connection);
}

// The answer is written: closed at once if the peer has closed, else our side ends first
// and the peer closes, so the answer is not cut off by a reset when the peer sent more
// than we read.
void MCPConnections::linger(Connection& connection) {
  if (connection.peerClosed || connection.after == AfterAnswer::close) {
    finish(connection.id);
    return;
  }
  ::shutdown(connection.socket.get(), SHUT_WR);
  connection.phase = Connection::Phase::lingering;
  connection.lingerUntil = Clock::now() + limits_.linger;
  table_->lingering.insert(connection.id);
  watch(connection, EPOLLIN | EPOLLRDHUP);
  // It can make room now: a listener left resting while every slot waited for an answer
  // is watched again.
  watchListener(true);
}

void MCPConnections::finish(ID id, Ending ending) {
  const auto found = table_->connections.find(id);
  if (found == table_->connections.end()) return;
  if (found->second.phase == Connection::Phase::bulk) {
    // Its socket is the bulk reader's until it hands it back; closed then.
    if (!found->second.dropping) {
      found->second.dropping = true;
      ++dropping_;
      table_->reading.erase(id);
      bulk_->drop(id);
    }
    return;
  }
  buffered_ -= found->second.counted;
  if (found->second.phase == Connection::Phase::waiting) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  }
  // Taken out now: level-triggered, its end would wake the loop until the closer gets to it.
  // A reset one the closer takes out (one call less here for each of a crowd).
  if (ending == Ending::orderly && !control(EPOLL_CTL_DEL, id, found->second.socket.get(), 0) && errno != ENOENT) {
    logEpollFailure(EPOLL_CTL_DEL, "a connection it closes", "it is closed all the same", errno);
  }
  closer_->add(std::move(found->second.socket), ending == Ending::reset);
  table_->connections.erase(found);
  table_->reading.erase(id);
  table_->lingering.erase(id);
  --open_;
  // A slot and a descriptor are free again.
  watchListener(true);
}

void MCPConnections::sweep(Clock::time_point now) {
  std::vector<ID> expired, silent;
  for (const auto& [id, connection] : table_->connections) {
    switch (connection.phase) {
      case Connection::Phase::reading:
        if (!connection.receivedAny && now - connection.began >= limits_.silent) {
          silent.push_back(id);
        } else if (now - connection.lastActivity >= limits_.idle || now - connection.began >= limits_.whole) {
          expired.push_back(id);
        }
        break;
      case Connection::Phase::lingering:
        if (now >= connection.lingerUntil) expired.push_back(id);
        break;
      case Connection::Phase::bulk:  // the bulk reader times out its own
      case Connection::Phase::waiting:
      case Connection::Phase::writing:
        break;
    }
  }
  for (const ID id : expired) finish(id);
  for (const ID id : silent) finish(id, Ending::reset);
}

void MCPConnections::takeCommands() {
  std::vector<Command> commands;
  {
    std::lock_guard lock(mutex_);
    commands.swap(commands_);
  }
  for (auto& command : commands) {
    if (command.connection) {
      takeBack(command);
      continue;
    }
    const auto found = table_->connections.find(command.id);
    if (found == table_->connections.end()) continue;
    Connection& connection = found->second;
    if (command.kind == Command::Kind::abort) {
      finish(command.id);
      continue;
    }
    if (connection.phase != Connection::Phase::waiting) continue;
    switch (command.kind) {
      case Command::Kind::abort:
      case Command::Kind::bulkComplete:
      case Command::Kind::bulkOverTotal:
      case Command::Kind::bulkEnded:
        break;
      case Command::Kind::answer:
        answer(connection, std::move(command.bytes), command.after);
        break;
      case Command::Kind::answered:
        linger(connection);
        break;
      case Command::Kind::answeredClose:
        finish(command.id);
        break;
    }
  }
}

}  // namespace korvani
