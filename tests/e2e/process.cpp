/*
 * Starts processes and talks to the fake over loopback for the end-to-end tests. run_process forks
 * the program under test with its own argv, complete environment, working directory and stdin
 * text. It gathers stdout and stderr through pipes with poll until both close or a deadline
 * passes, then reaps or kills the child. Daemon starts a helper that stays up, returns its first
 * output line and stops it with SIGTERM on destruction. closed_port finds a loopback port nobody
 * listens on, and http_request sends one HTTP/1.1 request and returns its status code.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// store owns the strings; get() builds the null-terminated pointer array into them, which stays
// valid while store is unchanged. Both arrays are built before fork, so the child only redirects
// and execs.
struct CStrings {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  char** get() {
    ptrs.clear();
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

// Clamped at 0. poll treats 0 as "don't wait", so callers take 0 as the deadline having passed.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Follows the shell convention: a child killed by signal 9 reports 137. Any other state reports
// -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      const std::string& cwd, int timeout_ms, const std::string& stdout_path,
                      const std::vector<int>& closed) {
  // This is process-wide; writing to a stdin the child closed then fails with EPIPE, handled
  // below, instead of killing the test.
  signal(SIGPIPE, SIG_IGN);  // the child may exit without reading its input
  RunResult result;
  CStrings argv, envp;
  argv.store.push_back(program);
  for (const auto& a : args) argv.store.push_back(a);
  for (const auto& [k, v] : env) envp.store.push_back(k + "=" + v);
  char** argv_p = argv.get();
  char** envp_p = envp.get();

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC the originals close at exec, while the dup2 copies on 0–2 stay open, so the
  // program keeps only its standard descriptors.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    if (stdout_path.empty()) {
      dup2(out_pipe[1], 1);
    } else {
      // Opened write-only without O_CREAT or O_TRUNC, so the path must already exist. Failing to
      // open or redirect exits 125, just as a failed chdir exits 126 and a failed exec 127.
      const int fd = open(stdout_path.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
    }
    dup2(err_pipe[1], 2);
    for (int fd : closed) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv_p, envp_p);
    _exit(127);
  }
  // The parent drops the child's ends so reads return EOF once the child and its descendants close
  // theirs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "fork failed";
    return result;
  }

  int in_fd = in_pipe[1];
  // Non-blocking writes let a large input go in pieces without stalling while the child's output
  // fills its pipes.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  // Empty input closes stdin at once, so the child sees EOF on its first read.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The loop ends when both output pipes have closed or the deadline passes; a still-open stdin is
  // closed afterwards.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; idx_out = n++; }
    if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; idx_err = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; idx_in = n++; }
    int left = remaining_ms(deadline);
    if (left == 0) {
      result.timed_out = true;
      break;
    }
    int rc = poll(fds, n, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    char buf[65536];
    // POLLHUP and POLLERR count as readable so EOF after a hangup is seen; a read of 0 or a
    // non-EINTR error closes that stream.
    auto drain = [&](int idx, int& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    };
    drain(idx_out, out_fd, result.out);
    drain(idx_err, err_fd, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // An error other than EAGAIN or EINTR, such as EPIPE after the child closed stdin, abandons
      // the rest of the input.
      if (put < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);

  int status = 0;
  // Once the outputs close, waitpid is polled every 2 ms until the child exits or the shared
  // deadline passes.
  while (!result.timed_out) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exit_status = decode_status(status);
      return result;
    }
    // If waitpid fails for any reason but EINTR, the result keeps its default exit_status.
    if (done < 0 && errno != EINTR) return result;
    // Output closed but the process lingers: give it the rest of the time.
    if (remaining_ms(deadline) == 0) result.timed_out = true;
    else usleep(2000);
  }
  // On timeout the child is killed and reaped, so its exit_status is usually 137.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = decode_status(status);
  return result;
}

Daemon::~Daemon() { stop(); }

// The child's stdout is piped while stdin and stderr are inherited. Returns the first line without
// its newline, or "" on any failure. pid_ is set before reading, so stop still reaps a child that
// never answered.
std::string Daemon::start(const std::string& program, const std::vector<std::string>& args, int timeout_ms) {
  CStrings argv;
  argv.store.push_back(program);
  for (const auto& a : args) argv.store.push_back(a);
  char** argv_p = argv.get();
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return "";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test process
    // Checking the parent after prctl covers a parent that died before the death signal was armed.
    if (getppid() != parent) _exit(1);
    dup2(out_pipe[1], 1);
    execv(program.c_str(), argv_p);
    _exit(127);
  }
  close(out_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    return "";
  }
  pid_ = pid;
  out_fd_ = out_pipe[0];
  std::string line;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Bytes read past the first newline in the same chunk are discarded.
  while (line.find('\n') == std::string::npos) {
    pollfd fd{out_fd_, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0 || poll(&fd, 1, left) <= 0) return "";
    char c[256];
    ssize_t got = read(out_fd_, c, sizeof c);
    if (got <= 0) return "";
    line.append(c, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

// Fields are reset after use, so calling stop again, as the destructor does, does nothing.
void Daemon::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

int closed_port() {
  // Binding port 0 makes the kernel pick a free loopback port. The socket closes without
  // listening, so a connection to that port is normally refused.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

int http_request(int port, const std::string& method, const std::string& path, const std::string& body,
                 std::string* response_body) {
  // Returns 0 if the socket, connect or send fails or the reply is not HTTP. A 10 s timeout
  // applies to each send and recv.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 0;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
    ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) {
      close(fd);
      return 0;
    }
    sent += static_cast<std::size_t>(put);
  }
  std::string answer;
  char buf[65536];
  ssize_t got;
  while ((got = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(got));
  close(fd);
  std::size_t head_end = answer.find("\r\n\r\n");
  // The response is read until the peer closes, as Connection: close asks, so the body is
  // everything after the blank line.
  if (answer.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return 0;
  if (response_body) *response_body = answer.substr(head_end + 4);
  // The status is read from the text after the first space: "HTTP/1.1 200 OK" gives 200.
  return std::atoi(answer.c_str() + answer.find(' ') + 1);
}

}  // namespace e2e
