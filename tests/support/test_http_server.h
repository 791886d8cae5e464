// A loopback HTTP/1.1 server for tests.
//
// The server listens on 127.0.0.1 on an ephemeral port, answers on its own threads
// (one per connection, every answer ends with "Connection: close") and shuts down
// cleanly in its destructor, also while a hostile answer is still running.
//
//   TestHttpServer server;
//   server.Serve("/index.html", "<html>hi</html>", "text/html; charset=utf-8");
//   server.ServeHostile("/hang", TestHttpServer::Hostile::kNoAnswer);
//   client.Request(server.Url("/index.html"), "agent");
//   EXPECT_EQ(server.RequestCount("/index.html"), 1);
//
// Paths are matched against the request target: first exactly (query included), then
// without the query. A path that has no answer gets a 404 with an empty body.
//
// Constructing a server adds 127.0.0.1 and localhost to NO_PROXY / no_proxy, so that
// a proxy set in the environment never sits between a test and its server.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A loopback port that was free a moment ago and has no listener now: a connection to
// it is refused.
int ClosedLoopbackPort();

class TestHttpServer {
 public:
  // A fixed answer. Content-Length is added unless `headers` hold a Content-Length or
  // a Transfer-Encoding; "Connection: close" is always added.
  struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // Answers that a broken or hostile server gives.
  enum class Hostile {
    kNoAnswer,          // reads the request and never answers
    kSlowDrip,          // a 200 answer sent one byte per drip interval, headers included
    kSlowBody,          // headers and the first body byte at once, then one byte per interval
    kEndlessBody,       // a 200 answer whose body never ends (no Content-Length)
    kHugeHeader,        // a 200 status line followed by header lines that never end
    kNoContent,         // 204 No Content
    kNotFound,          // 404 with a small HTML body
    kRedirectLoop,      // 302 back to the same path, for ever
    kTruncatedChunked,  // chunked body whose second chunk is cut short, then close
    kBadStatusLine,     // a first line that is not an HTTP status line, then a body
  };

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

  void Serve(const std::string& path, Response response);
  // A 200 answer with the body and the Content-Type.
  void Serve(const std::string& path, std::string body, std::string contentType = "text/html");
  // Bytes sent exactly as given (status line and headers included), then the
  // connection is closed.
  void ServeRaw(const std::string& path, std::string bytes);
  void ServeHostile(const std::string& path, Hostile behaviour);
  // Serves every regular file under `root` at `prefix` + its relative path (prefix
  // "/" serves root/a/b.html as "/a/b.html"), typed by its extension.
  void ServeDirectory(const std::filesystem::path& root, const std::string& prefix = "/");

  // Time between two bytes of kSlowDrip and kSlowBody (50 ms unless changed).
  void SetDripIntervalMs(int ms) { dripIntervalMs_ = ms; }

  // How many requests named `path` (the target as sent, query included).
  int RequestCount(const std::string& path) const;
  // The raw request (request line and headers) of the last request for `path`; empty
  // when there was none.
  std::string LastRequest(const std::string& path) const;
  // Requests seen so far, for any path.
  int TotalRequests() const;

 private:
  struct Route {
    enum class Kind { kFixed, kRaw, kHostile } kind = Kind::kFixed;
    Response response;
    std::string raw;
    Hostile hostile = Hostile::kNoAnswer;
  };
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void AcceptLoop();
  void Handle(int fd);
  void Answer(int fd, const std::string& target);
  void AnswerHostile(int fd, Hostile behaviour, const std::string& path);
  bool FindRoute(const std::string& target, Route& route) const;
  bool SendAll(int fd, std::string_view bytes) const;
  bool Wait(int fd, int ms) const;  // false when stopping or the peer has gone
  void ReapFinished();

  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> dripIntervalMs_{50};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::string> lastRequests_;
  int total_ = 0;
  std::vector<Connection> connections_;  // touched by the accept thread only
  std::thread acceptThread_;
};
