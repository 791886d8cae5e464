#include "test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A request head longer than this with no blank line gets no answer.
constexpr size_t kMaxRequestBytes = 64 * 1024;
// The longest wait for each further piece of a request head before the connection is dropped
// unanswered.
constexpr int kRequestWaitMs = 5000;

void AddNoProxy(const char* variable) {
  std::string value;
  if (const char* current = std::getenv(variable)) value = current;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    if (value.find(host) != std::string::npos) continue;
    if (!value.empty()) value += ',';
    value += host;
  }
  setenv(variable, value.c_str(), 1);
}

// The extension match is case-sensitive, so ".HTML" gets application/octet-stream.
std::string ContentTypeFor(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".txt") return "text/plain";
  if (ext == ".json") return "application/json";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".swf") return "application/x-shockwave-flash";
  return "application/octet-stream";
}

bool HasHeader(const TestHttpServer::Response& response, const char* name) {
  for (const auto& header : response.headers) {
    if (strcasecmp(header.first.c_str(), name) == 0) return true;
  }
  return false;
}

// Content-Length is added from the body size unless the caller set Content-Length or
// Transfer-Encoding. "Connection: close" is always added, since each connection carries one
// exchange.
std::string Format(const TestHttpServer::Response& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (!HasHeader(response, "Content-Length") && !HasHeader(response, "Transfer-Encoding")) {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  out += response.body;
  return out;
}

}  // namespace

// Failures after the pipe is made close what was opened before throwing.
TestHttpServer::TestHttpServer() {
  AddNoProxy("NO_PROXY");
  AddNoProxy("no_proxy");

  int pipeFds[2];
  // The pipe is non-blocking, so the destructor's write cannot block.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2 failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port, and getsockname reads back which one it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, after port_ and every descriptor it reads are set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  const char byte = 1;
  // The pipe is never drained, so every poll of every thread sees it from now on.
  [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
  // AcceptLoop joins every connection thread before it returns, so once this join finishes, no
  // thread is still using the descriptors closed below.
  if (acceptThread_.joinable()) acceptThread_.join();
  close(listenFd_);
  close(wakeRead_);
  close(wakeWrite_);
}

std::string TestHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Replaces any earlier route for the same path. The lock lets routes change while connections are
// being served.
void TestHttpServer::Serve(const std::string& path, Response response) {
  Route route;
  route.kind = Route::Kind::kFixed;
  route.response = std::move(response);
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

// Only Content-Type is set here; Format adds Content-Length when the response is sent.
void TestHttpServer::Serve(const std::string& path, std::string body, std::string contentType) {
  Response response;
  response.headers.emplace_back("Content-Type", std::move(contentType));
  response.body = std::move(body);
  Serve(path, std::move(response));
}

void TestHttpServer::ServeRaw(const std::string& path, std::string bytes) {
  Route route;
  route.kind = Route::Kind::kRaw;
  route.raw = std::move(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

void TestHttpServer::ServeHostile(const std::string& path, Hostile behaviour) {
  Route route;
  route.kind = Route::Kind::kHostile;
  route.hostile = behaviour;
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(route);
}

// Each regular file under root is read whole and served at prefix plus its relative path with '/'
// separators. With prefix "/static", root/a/b.js is served at "/static/a/b.js"; with "", it is
// served at "/a/b.js".
void TestHttpServer::ServeDirectory(const std::filesystem::path& root, const std::string& prefix) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string path = prefix;
    if (path.empty() || path.back() != '/') path += '/';
    path += std::filesystem::relative(entry.path(), root).generic_string();
    Serve(path, content.str(), ContentTypeFor(entry.path()));
  }
}

// Counts are keyed by the exact request target, query string included.
int TestHttpServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::string TestHttpServer::LastRequest(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = lastRequests_.find(path);
  return it == lastRequests_.end() ? std::string() : it->second;
}

int TestHttpServer::TotalRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

void TestHttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake byte is checked before accept, so a connection still pending at shutdown is not
    // taken.
    if (stopping_ || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Joining finished threads first keeps connections_ from growing with every request.
    ReapFinished();
    // Shared by the thread and the list. It is set after close(fd), so ReapFinished joins only
    // threads that are done.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back({std::thread([this, fd, finished] {
                              Handle(fd);
                              close(fd);
                              *finished = true;
                            }),
                            finished});
  }
  // The connection threads return soon, because their polls also watch the wake pipe.
  for (Connection& connection : connections_) connection.thread.join();
  connections_.clear();
}

// Only the accept thread touches connections_, so no lock is taken.
void TestHttpServer::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (*it->finished) {
      it->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

// Watches only for hang-up. It returns true when the full ms pass quietly, and false when the peer
// hangs up, poll fails or the server is stopping. Callers loop while it returns true, so they
// pause between steps and stop as soon as the client leaves.
bool TestHttpServer::Wait(int fd, int ms) const {
  pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wakeRead_, POLLIN, 0}};
  const int rc = poll(fds, 2, ms);
  if (stopping_ || rc < 0) return false;
  return rc == 0;  // anything on the socket here means the peer hung up
}

// Sends without blocking, so a client that stops reading cannot hold the thread past shutdown. On
// EAGAIN it polls up to a second for room or the wake byte, then retries. It returns true only
// when every byte has been sent.
bool TestHttpServer::SendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    if (stopping_) return false;
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) return false;
    if (fds[0].revents & (POLLERR | POLLHUP)) return false;
  }
  return true;
}

// Reads until a blank line ends the head. The target is the second word of the request line.
void TestHttpServer::Handle(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // A timeout, a poll error or shutdown ends the connection unanswered.
    if (poll(fds, 2, kRequestWaitMs) <= 0 || stopping_) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const size_t headEnd = request.find("\r\n\r\n");
  if (headEnd == std::string::npos) return;
  // Bytes after the head, such as a body, are dropped from the record.
  request.resize(headEnd + 4);
  // Request line: method, target, version.
  const size_t firstSpace = request.find(' ');
  const size_t secondSpace = request.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
  const std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[target];
    lastRequests_[target] = request;
    ++total_;
  }
  Answer(fd, target);
  // Half-closing sends end-of-stream, so a client reading to the end sees the answer finish. The
  // thread closes fd afterwards.
  shutdown(fd, SHUT_WR);
}

// Tries the exact target first, then the part before '?': "/a.js?v=2" falls back to "/a.js". The
// route is copied out, so the lock is not held while answering.
bool TestHttpServer::FindRoute(const std::string& target, Route& route) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = routes_.find(target);
  if (it == routes_.end()) it = routes_.find(target.substr(0, target.find('?')));
  if (it == routes_.end()) return false;
  route = it->second;
  return true;
}

void TestHttpServer::Answer(int fd, const std::string& target) {
  Route route;
  if (!FindRoute(target, route)) {
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  switch (route.kind) {
    case Route::Kind::kFixed:
      SendAll(fd, Format(route.response));
      break;
    case Route::Kind::kRaw:
      SendAll(fd, route.raw);
      break;
    case Route::Kind::kHostile:
      AnswerHostile(fd, route.hostile, target);
      break;
  }
}

void TestHttpServer::AnswerHostile(int fd, Hostile behaviour, const std::string& path) {
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
  switch (behaviour) {
    case Hostile::kNoAnswer:
      // Holds the connection open and silent until the client hangs up or the server stops.
      while (Wait(fd, 1000)) {
      }
      break;
    case Hostile::kSlowDrip:
    case Hostile::kSlowBody: {
      // Declares a 1000-byte body. kSlowDrip sends every byte, status line included, one at a time
      // with dripIntervalMs_ between them. kSlowBody sends the head and first body byte at once,
      // then drips the other 999.
      const std::string response = okHead + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'x');
      size_t sent = 0;
      if (behaviour == Hostile::kSlowBody) {
        // 4 bytes for the blank line plus 1 body byte.
        sent = response.find("\r\n\r\n") + 5;  // the headers and one body byte
        if (!SendAll(fd, std::string_view(response).substr(0, sent))) return;
      }
      for (; sent < response.size(); ++sent) {
        if (!Wait(fd, dripIntervalMs_)) return;
        if (!SendAll(fd, std::string_view(response).substr(sent, 1))) return;
      }
      break;
    }
    case Hostile::kEndlessBody: {
      // With no Content-Length, the body runs until the connection closes. 16 KiB blocks are sent
      // until sending fails or the server stops.
      if (!SendAll(fd, okHead + "\r\n")) return;
      const std::string block(16 * 1024, 'A');
      while (SendAll(fd, block)) {
      }
      break;
    }
    case Hostile::kHugeHeader: {
      // Numbered header lines of about 1000 bytes each are sent without end, and the blank line
      // never comes.
      if (!SendAll(fd, "HTTP/1.1 200 OK\r\n")) return;
      const std::string filler(1000, 'f');
      for (long line = 0; SendAll(fd, "X-Filler-" + std::to_string(line) + ": " + filler + "\r\n");
           ++line) {
      }
      break;
    }
    case Hostile::kNoContent:
      SendAll(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
      break;
    case Hostile::kNotFound: {
      const std::string body = "<html><body>Not found</body></html>";
      SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      break;
    }
    case Hostile::kRedirectLoop:
      SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + path +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    case Hostile::kTruncatedChunked:
      // A 5-byte chunk is followed by a chunk announced as hex 64, that is 100 bytes, of which
      // only 10 are sent.
      SendAll(fd, okHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n64\r\n0123456789");
      break;
    case Hostile::kBadStatusLine:
      SendAll(fd, "GARBAGE OUT\r\nContent-Length: 5\r\n\r\nhello");
      break;
  }
}

// Binds port 0 to learn a free port, then closes the socket, so nothing listens there afterwards.
// It returns 0 if socket or bind fails.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}
