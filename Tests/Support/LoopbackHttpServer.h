#pragma once

// A loopback HTTP server of the test's own, on 127.0.0.1 and a free port: it takes one
// connection at a time, frames the request by its head and Content-Length, records it and
// writes whatever the test's handler answers. Going away ends the serving thread at once,
// also while an answer is being delayed, and closes every connection it still holds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvani::testing {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string head;  // request line and headers, without the blank line
    std::string body;
    std::string line() const { return head.substr(0, head.find("\r\n")); }
  };

  struct Answer {
    // The raw bytes to write; none: close the connection without answering.
    std::optional<std::string> bytes;
    // How long to wait before writing.
    std::chrono::milliseconds delay{0};
    // Keep the connection open until the server goes (a client left waiting), after writing
    // `bytes` when there are any (a reply that never ends).
    bool hold = false;

    static Answer silence() { return Answer{std::nullopt, std::chrono::milliseconds(0), true}; }
  };

  using Handler = std::function<Answer(const Request&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("loopback server could not listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  // The same canned answer to every request.
  explicit LoopbackHttpServer(std::string canned)
      : LoopbackHttpServer([canned = std::move(canned)](const Request&) { return Answer{canned}; }) {}

  ~LoopbackHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : received()) lines.push_back(request.line());
    return lines;
  }

  // A complete answer that closes the connection; `extraHeaders` are whole "Name: value\r\n" lines.
  static std::string response(int status, const std::string& body = "", const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Canned\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Waits until `fd` can be read, checking for the end every few milliseconds.
  bool readable(int fd) const {
    while (!stopping()) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) > 0) return true;
    }
    return false;
  }

  Request read(int connection) const {
    std::string data;
    char buffer[65536];
    while (readable(connection)) {
      const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      data.append(buffer, static_cast<std::size_t>(count));
      const auto headEnd = data.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      std::string lower = data.substr(0, headEnd);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t length = 0;
      if (const auto at = lower.find("content-length:"); at != std::string::npos) {
        length = std::stoul(lower.substr(at + 15));
      }
      if (data.size() - headEnd - 4 < length) continue;
      return Request{data.substr(0, headEnd), data.substr(headEnd + 4, length)};
    }
    return Request{data, {}};
  }

  void serve() {
    while (readable(listener_)) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      const Request request = read(connection);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
      }
      const Answer answer = handler_(request);
      if (!answer.hold) {
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, answer.delay, [&] { return stopping_; });
      }
      if (answer.bytes) {
        std::size_t written = 0;
        while (written < answer.bytes->size()) {
          const ssize_t count =
              ::send(connection, answer.bytes->data() + written, answer.bytes->size() - written, MSG_NOSIGNAL);
          if (count <= 0) break;
          written += static_cast<std::size_t>(count);
        }
      }
      if (answer.hold) {
        held_.push_back(connection);
        continue;
      }
      ::close(connection);
    }
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<Request> received_;
  std::vector<int> held_;  // serving thread only until it has ended
  std::thread thread_;
};

// A loopback port on which nothing listens: bound once, then released.
inline std::uint16_t closedLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace korvani::testing
