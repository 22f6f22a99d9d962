// A scripted HTTP server on 127.0.0.1 for the transport tests: a free port, and one thread
// that serves the listening socket until the server is destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

/// Binds `fd` to a free port of 127.0.0.1; returns the port.
inline int bind_loopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

/// A loopback port that nothing listens on.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int port = bind_loopback(fd);
  ::close(fd);
  return port;
}

class LoopbackServer {
 public:
  LoopbackServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = bind_loopback(fd_);
    ::listen(fd_, 4);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // ends a waiting accept()
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 protected:
  /// Reads a request's line and headers from `conn`; returns them.
  static std::string read_head(int conn) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(conn, &c, 1) == 1) head += c;
    return head;
  }

  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

/// Answers every request with `reply`, byte for byte, and closes the connection.
class RawServer : public LoopbackServer {
 public:
  explicit RawServer(std::string reply) {
    thread_ = std::thread([this, reply] {
      for (int conn; (conn = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(conn)) {
        read_head(conn);
        // The client may have given up already: no SIGPIPE for this process.
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    });
  }
};

}  // namespace testing_support
