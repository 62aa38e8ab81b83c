#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Korvani/Services/MCP/MCPHttp.h"
#include "KorvaniKit/Foundation/FileDescriptor.h"

namespace korvani {

// The MCP endpoint's sockets: a loopback TCP listener and its connections, served by one
// thread of their own with epoll, so reading, framing and writing never wait for the GUI
// thread and a connection costs no timer or object beyond its record.
//
// Each connection carries one request. The loop frames it (HTTPWire::Framer) and hands it
// to `onRequest` on the loop thread; whoever answers calls respond() from any thread, which
// writes the answer and ends the sending side at once (the loop writes what the socket did
// not take), and the loop closes once the peer has closed (or after the linger time). A peer that half-closes after its request is still
// answered. The loop itself refuses, and then closes: a head or body over the framer's
// limits (431, 413), bytes beyond the total it buffers for all connections together (503),
// and a connection silent from its start for `silent` (reset), idle for `idle` or
// unfinished after `whole` (closed without answer). Sockets are closed by a thread of their
// own, so that making room for a crowd of new connections costs the loop little.
//
// Connections are capped: at `connections` open, or when the process is out of
// descriptors, the oldest answered connection still waiting for its peer to close is closed
// to make room, else the oldest one still sending its request is reset, and when none is,
// the listener is not watched until a slot frees (a listener left in epoll
// while its backlog cannot be accepted would wake the loop without end). A request that
// arrives with its connection is read at once, so a flood of idle connections never pushes
// a real request out before it has been read.
//
// The body of a request larger than `bulkBytes` is read by a second thread at a lower
// priority: a few clients posting megabytes keep that thread busy, not the loop, which then
// stays free to accept and read every other client's request at once.
class MCPConnections : public std::enable_shared_from_this<MCPConnections> {
 public:
  struct Limits {
    HTTPWire::Framer::Limits framing;
    // Bytes held for unfinished requests over all connections together.
    std::size_t totalBytes = 32 * 1024 * 1024;
    // Connections open at once; a local endpoint needs far fewer.
    std::size_t connections = 256;
    // A connection that has sent no byte by then is closed without answer.
    std::chrono::milliseconds silent = std::chrono::seconds(5);
    std::chrono::milliseconds idle = std::chrono::seconds(30);
    std::chrono::milliseconds whole = std::chrono::seconds(60);
    // How long an answered connection waits for the peer to close before it is cut.
    std::chrono::milliseconds linger = std::chrono::seconds(2);
    // A declared body larger than this is read by the bulk reader (every tool's arguments
    // fit in far less).
    std::size_t bulkBytes = 64 * 1024;
  };
  using ID = std::uint64_t;
  // What the loop's epoll set names the listening socket by; connections have ids of 2 and up.
  static constexpr ID listenerID = 0;
  // Runs on the loop thread; must not block. The first argument is this object, for
  // answering later from another thread.
  using OnRequest = std::function<void(std::weak_ptr<MCPConnections>, ID, HTTPWire::Parsed)>;
  // For tests: asked before the loop adds, changes or removes a socket in its epoll set (the
  // operation, EPOLL_CTL_ADD, _MOD or _DEL, and the socket's id); an errno makes that call
  // fail with it without being made, 0 lets it be made.
  using EpollFault = std::function<int(int op, ID id)>;

  // Binds 127.0.0.1:`port` (0: any free port) and starts serving. Throws std::system_error
  // carrying the errno (EADDRINUSE when the port is taken, EMFILE when the process is out of
  // descriptors for the sockets' own epoll sets and wake-ups) and leaves nothing open then.
  // A socket that epoll will not watch as it must is closed and said in the log (standard
  // error): a connection at once, the listener never (it is tried again shortly).
  static std::shared_ptr<MCPConnections> open(std::uint16_t port, Limits limits, OnRequest onRequest,
                                              EpollFault fault = {});
  ~MCPConnections();
  MCPConnections(const MCPConnections&) = delete;
  MCPConnections& operator=(const MCPConnections&) = delete;

  std::uint16_t port() const { return port_; }

  // The descriptors the sockets' thread makes room for when it starts: every connection,
  // the sockets waiting to be closed and the app's own files.
  static std::size_t descriptorsReserved(const Limits& limits);

  // What follows an answer: our side ends and the connection waits (at most `linger`) for
  // the peer to close, so an answer is not cut off by a reset when the peer sent more than
  // was read; or, for a refusal of a request read whole, it closes at once and holds no slot.
  enum class AfterAnswer { linger, close };
  // Writes `bytes` on the connection and closes it. Any thread; nothing once the
  // connection or the loop is gone.
  void respond(ID id, std::string bytes, AfterAnswer after = AfterAnswer::linger);
  // Closes the connection without an answer. Any thread.
  void abort(ID id);
  // Whether the connection still waits for its answer: false once it failed, was reset by
  // its peer or was closed. Any thread.
  bool isWaiting(ID id);
  // Closes the listening socket and every connection at once and ends the thread. Any
  // thread but the loop's; later calls do nothing.
  void close();

  // Bytes held now for unfinished requests (for tests and measurements).
  std::size_t bufferedBytes() const { return buffered_.load(); }
  std::size_t openConnections() const { return open_.load(); }
  // Connections closed to make room for newer ones (for tests and measurements).
  std::size_t evictedConnections() const { return evicted_.load(); }
  // Times the loop has woken (for tests and measurements: an idle loop wakes a few times a
  // second, one that spins without end).
  std::size_t wakeUps() const { return wakeUps_.load(); }

 private:
  struct Connection;
  struct ConnectionTable;
  class BulkReader;
  class Closer;
  struct Command {
    // The last three hand a connection back from the bulk reader, with its request
    // complete, over the total buffered, or ended (closed, failed, timed out or dropped).
    enum class Kind { answer, abort, answered, answeredClose, bulkComplete, bulkOverTotal, bulkEnded };
    ID id;
    Kind kind;
    std::string bytes;
    std::shared_ptr<Connection> connection;
    AfterAnswer after = AfterAnswer::linger;
  };
  enum class Eviction { none, closed, pending };

  MCPConnections(FileDescriptor listener, FileDescriptor wake, std::uint16_t port, Limits limits,
                 OnRequest onRequest, EpollFault fault);
  void run();
  void acceptAll();
  void readFrom(Connection& connection);
  // The request is complete: it waits for its answer from now on.
  void framed(Connection& connection);
  // Gives a connection whose large body is still arriving to the bulk reader.
  void handOver(Connection& connection);
  void takeBack(Command& command);
  void writeTo(Connection& connection);
  void linger(Connection& connection);
  void answer(Connection& connection, std::string bytes, AfterAnswer after = AfterAnswer::linger);
  // A reset ends a connection dropped before its request was complete; others close in
  // order.
  enum class Ending { orderly, reset };
  void finish(ID id, Ending ending = Ending::orderly);
  void sweep(std::chrono::steady_clock::time_point now);
  void takeCommands();
  // epoll_ctl on the loop's set (through the test's fault, if any); false with errno set
  // when it failed.
  bool control(int op, ID id, int fd, std::uint32_t events);
  // Watches the connection for `events` instead; when epoll will not, the connection is
  // closed (and gone from the table): false.
  bool watch(Connection& connection, std::uint32_t events);
  // Closes the oldest answered connection waiting for its peer, else the oldest one still
  // reading its request; one the bulk reader holds is closed once it hands it back (pending).
  Eviction evictOldest();
  // Stops or starts watching the listening socket.
  void watchListener(bool watched);

  FileDescriptor listener_;
  FileDescriptor wake_;
  FileDescriptor epoll_;
  const std::uint16_t port_;
  const Limits limits_;
  const OnRequest onRequest_;
  const EpollFault fault_;
  ID nextID_ = 2;  // 0 and 1 name the listening socket and the wake-up
  std::atomic<std::size_t> buffered_{0};
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> evicted_{0};
  std::atomic<std::size_t> wakeUps_{0};

  std::mutex mutex_;
  std::vector<Command> commands_;
  // The sockets of connections waiting for their answer, which respond() writes at once
  // on the answering thread; the loop closes none of them without taking it out first.
  // Borrowed: the connection's record owns each.
  std::unordered_map<ID, int> waiting_;
  bool closed_ = false;
  std::jthread thread_;

  // Loop thread only.
  std::unique_ptr<ConnectionTable> table_;
  std::unique_ptr<BulkReader> bulk_;
  std::unique_ptr<Closer> closer_;
  // Connections the bulk reader was told to drop and has not handed back yet.
  std::size_t dropping_ = 0;
  bool listenerWatched_ = true;
  // While the process is out of descriptors and no connection of ours can make room: when
  // to try accepting again.
  std::chrono::steady_clock::time_point acceptAgainAt_{};
  // How many more times the loop looks again without sleeping, after accepting a connection.
  int looksLeft_ = 0;
};

}  // namespace korvani
