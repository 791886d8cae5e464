#include "http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "browser_cases.h"
#include "test_http_server.h"

namespace {

constexpr char kAgent[] = "Kestrelia-Test/1.0";
// Small bound on a whole transfer, so hostile servers end quickly.
constexpr long kShortTransferMs = 500;

struct Split {
  bool ok;
  std::string scheme;
  std::string host;
  int port;
  std::string path;
};

Split DoSplit(const std::string& url) {
  GenericHTTPClient client;
  std::vector<char> scheme(GenericHTTPClient::kUrlPartSize), host(GenericHTTPClient::kUrlPartSize),
      path(GenericHTTPClient::kUrlPartSize);
  int port = -1;
  const bool ok = client.SplitUrl(url.c_str(), scheme.data(), host.data(), port, path.data());
  return {ok, scheme.data(), host.data(), port, path.data()};
}

TEST(HttpClientSplitUrl, SplitsLikeThePipelineExpects) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://h:8080/a/b?c=d#e", "http", "h", 8080, "/a/b?c=d#e"},
      {"h/x", "http", "h", 80, "/x"},
      {"h:81", "http", "h", 81, ""},
      {"h:70000", "http", "h", 70000, ""},
      {"HTTPS://h/", "HTTPS", "h", 80, "/"},
      {"https://h/", "https", "h", 443, "/"},
      {"http://user:pass@host/p", "http", "user", 0, "/p"},
      {"http://user:12ab@host/p", "http", "user", 12, "/p"},
      {"x/y?u=http://h/p", "x/y?u=http", "h", 80, "/p"},
      {"http:///x", "http", "", 80, "/x"},
      {"http://h: -7/", "http", "h", -7, "/"},
      {"http://h:99999999999999/", "http", "h", 2147483647, "/"},
      {"x:/", "x", "", 80, ""},  // "://" cut short by the end of the text
  };
  for (const auto& c : cases) {
    const Split s = DoSplit(c.url);
    EXPECT_TRUE(s.ok) << c.url;
    EXPECT_EQ(s.scheme, c.scheme) << c.url;
    EXPECT_EQ(s.host, c.host) << c.url;
    EXPECT_EQ(s.port, c.port) << c.url;
    EXPECT_EQ(s.path, c.path) << c.url;
  }
}

TEST(HttpClientSplitUrl, RefusesPartsThatDoNotFit) {
  const std::string longPart(GenericHTTPClient::kUrlPartSize, 'a');
  for (const std::string& url : {"http://" + longPart + "/", "http://h/" + longPart,
                                 longPart + "://h/", "http://h:" + longPart + "/"}) {
    const Split s = DoSplit(url);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.host, "");
  }
  // A path of 4,095 bytes (its '/' included) fits with its NUL.
  EXPECT_TRUE(DoSplit("http://h/" + longPart.substr(2)).ok);
}

TEST(HttpClient, ResponseBuffersAreNotInsideTheObject) {
  // Fetches nest recursively on the worker's stack.
  EXPECT_LT(sizeof(GenericHTTPClient), 4096u);
}

class HttpClientTest : public ::testing::Test {
 protected:
  bool Fetch(GenericHTTPClient& client, const std::string& path) {
    return client.Request(server.Url(path), kAgent);
  }
  TestHttpServer server;
};

TEST_F(HttpClientTest, FetchesBodyStatusAndContentType) {
  server.Serve("/page.html", "<html>hello</html>", "text/html; charset=koi8-r");
  GenericHTTPClient client;
  ASSERT_TRUE(Fetch(client, "/page.html"));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), "<html>hello</html>");
  EXPECT_EQ(client.GetContentType(), "text/html; charset=koi8-r");
  EXPECT_NE(std::string(client.GetHeaders()).find("HTTP/1.1 200 OK\r\n"), std::string::npos);

  const std::string request = server.LastRequest("/page.html");
  EXPECT_EQ(request.rfind("GET /page.html HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Kestrelia-Test/1.0\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos) << request;
  EXPECT_EQ(server.RequestCount("/page.html"), 1);
}

TEST_F(HttpClientTest, StepFunctionsDeliverTheWholeBodyInOrder) {
  // Longer than what the transfer buffers ahead of the reader, so reading resumes a
  // paused transfer several times.
  std::string body(600000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + (i * 7) % 26);
  server.Serve("/long", body);
  GenericHTTPClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", kAgent, server.Port(), nullptr, nullptr), kHttpStepDone);
  ASSERT_EQ(client.SendRequest("/long"), kHttpStepDone);
  std::string received;
  std::vector<char> chunk(GenericHTTPClient::kReadChunkSize);
  while (const unsigned n = client.ReadChunk(chunk.data(), GenericHTTPClient::kReadChunkSize)) {
    received.append(chunk.data(), n);
  }
  EXPECT_EQ(client.Close(), 1);
  EXPECT_EQ(received.size(), body.size());
  EXPECT_TRUE(received == body);
  EXPECT_EQ(client.ReadChunk(chunk.data(), 16), 0u);  // nothing left after Close
}

TEST_F(HttpClientTest, StepsWithoutASessionFail) {
  GenericHTTPClient client;
  EXPECT_EQ(client.Connect("", kAgent, 80, nullptr, nullptr), kHttpStepFailed);
  EXPECT_EQ(client.Connect(nullptr, kAgent, 80, nullptr, nullptr), kHttpStepFailed);
  EXPECT_EQ(client.SendGetRequest("/"), kHttpStepFailed);
  char buffer[8];
  EXPECT_EQ(client.ReadChunk(buffer, sizeof buffer), 0u);
  int length = -1;
  std::vector<char> headers(16), body(16);
  EXPECT_EQ(client.Receive(headers.data(), 16, body.data(), 16, length), kHttpStepFailed);
  EXPECT_EQ(client.Close(), 1);
}

TEST_F(HttpClientTest, ResponseWithoutContentTypeLeavesItEmpty) {
  server.ServeRaw("/plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  GenericHTTPClient client;
  ASSERT_TRUE(Fetch(client, "/plain"));
  EXPECT_EQ(client.GetContentType(), "");
}

TEST_F(HttpClientTest, EmptyBodyIsAFailureWithStatus) {
  server.Serve("/empty", "");
  GenericHTTPClient client;
  EXPECT_FALSE(Fetch(client, "/empty"));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(client.GetBodyLength(), 0);
}

TEST_F(HttpClientTest, BodyIsCutAtItsCapacity) {
  for (const size_t size : {size_t{99999}, size_t{100000}, size_t{104000}}) {
    std::string body(size, 'b');
    body[0] = '<';
    server.Serve("/big", body);
    GenericHTTPClient client;
    ASSERT_TRUE(Fetch(client, "/big")) << size;
    const int expected = static_cast<int>(std::min<size_t>(size, GenericHTTPClient::kBodyCapacity));
    EXPECT_EQ(client.GetBodyLength(), expected);
    EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), body.substr(0, expected));
    EXPECT_NE(std::string(client.GetHeaders()).find("Content-Length: " + std::to_string(size)),
              std::string::npos);
  }
}

TEST_F(HttpClientTest, HeadersMustFitTheirBufferWithTheirNul) {
  // Raw headers of exactly `total` bytes: status line, one filler header, a blank line.
  auto response = [](size_t total) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string length = "Content-Length: 2\r\n";
    const size_t fixed = status.size() + length.size() + std::string("X: \r\n\r\n").size();
    return status + "X: " + std::string(total - fixed, 'f') + "\r\n" + length + "\r\nok";
  };
  server.ServeRaw("/fits", response(GenericHTTPClient::kHeaderCapacity - 1));
  server.ServeRaw("/too-long", response(GenericHTTPClient::kHeaderCapacity));
  GenericHTTPClient fits;
  EXPECT_TRUE(Fetch(fits, "/fits"));
  EXPECT_EQ(std::string(fits.GetHeaders()).size(),
            static_cast<size_t>(GenericHTTPClient::kHeaderCapacity - 1));
  GenericHTTPClient tooLong;
  EXPECT_FALSE(Fetch(tooLong, "/too-long"));
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsTheFinalHeaders) {
  server.ServeRaw("/old", "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
  server.Serve("/new", "moved here", "text/plain");
  GenericHTTPClient client;
  ASSERT_TRUE(Fetch(client, "/old"));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), "moved here");
  const std::string headers = client.GetHeaders();
  EXPECT_EQ(headers.find("302"), std::string::npos) << headers;
  EXPECT_EQ(client.GetContentType(), "text/plain");
}

TEST_F(HttpClientTest, PathBytesThatCannotGoRawAreEncoded) {
  server.Serve("/a%20b%C3%A9", "x");
  GenericHTTPClient client;
  EXPECT_TRUE(client.Request(server.Url("/a b\xC3\xA9"), kAgent));
  EXPECT_EQ(server.RequestCount("/a%20b%C3%A9"), 1);
}

TEST_F(HttpClientTest, HostWithUserInformationIsNotContacted) {
  server.Serve("/", "x");
  GenericHTTPClient client;
  EXPECT_FALSE(
      client.Request("http://user@127.0.0.1:" + std::to_string(server.Port()) + "/", kAgent));
  EXPECT_EQ(server.TotalRequests(), 0);
}

TEST_F(HttpClientTest, HostileServersEndWithinTheBound) {
  using H = TestHttpServer::Hostile;
  const struct {
    H behaviour;
    const char* path;
    bool result;
    int status;
    const char* failure;  // GetFailureText
  } cases[] = {
      {H::kNoAnswer, "/no-answer", false, 0, "timed out"},
      {H::kSlowDrip, "/slow-drip", false, 0, "timed out"},
      {H::kSlowBody, "/slow-body", true, 200, "transfer cut at its time bound"},
      {H::kEndlessBody, "/endless", true, 200, ""},
      {H::kHugeHeader, "/huge-header", false, 200, "headers too long"},
      {H::kNoContent, "/no-content", false, 204, ""},
      {H::kNotFound, "/not-found", true, 404, ""},
      {H::kRedirectLoop, "/loop", false, 302, "too many redirects"},
      {H::kTruncatedChunked, "/truncated", true, 200, "transfer cut"},
      {H::kBadStatusLine, "/bad-status", false, 0, "not an HTTP answer"},
  };
  for (const auto& c : cases) server.ServeHostile(c.path, c.behaviour);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    GenericHTTPClient client;
    client.SetTransferTimeoutMs(kShortTransferMs);
    EXPECT_EQ(Fetch(client, c.path), c.result);
    EXPECT_EQ(client.GetFailureText(), c.failure);
    if (c.behaviour != H::kHugeHeader) {
      EXPECT_EQ(client.GetStatusCode(), c.status);
    }
    const std::string body(client.GetBody(), client.GetBodyLength());
    switch (c.behaviour) {
      case H::kSlowBody:
        EXPECT_GE(body.size(), 1u);
        EXPECT_LT(body.size(), 1000u);
        break;
      case H::kEndlessBody:
        EXPECT_EQ(client.GetBodyLength(), GenericHTTPClient::kBodyCapacity);
        break;
      case H::kNotFound:
        EXPECT_NE(body.find("Not found"), std::string::npos);
        break;
      case H::kTruncatedChunked:
        EXPECT_EQ(body.rfind("hello", 0), 0u) << body;
        break;
      case H::kRedirectLoop:
        EXPECT_EQ(server.RequestCount(c.path), GenericHTTPClient::kMaxRedirects + 1);
        break;
      default:
        EXPECT_EQ(client.GetBodyLength(), 0);
    }
  }
}

TEST_F(HttpClientTest, RefusedConnectionFails) {
  const int port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  GenericHTTPClient client;
  client.SetTransferTimeoutMs(kShortTransferMs);
  EXPECT_FALSE(client.Request("http://127.0.0.1:" + std::to_string(port) + "/", kAgent));
  EXPECT_EQ(client.GetStatusCode(), 0);
  EXPECT_EQ(client.GetFailureText(), "connection refused");
}

TEST_F(HttpClientTest, FailuresSayWhy) {
  const struct {
    const char* url;
    const char* failure;
  } cases[] = {
      // The .invalid domain never resolves (RFC 6761).
      {"http://nonexistent.invalid/", "host not found"},
      {"http://a@b/", "invalid host name"},
      {"http:///path", "invalid URL"},
  };
  for (const auto& c : cases) {
    GenericHTTPClient client;
    client.SetTransferTimeoutMs(kShortTransferMs * 10);
    EXPECT_FALSE(client.Request(c.url, kAgent)) << c.url;
    EXPECT_EQ(client.GetFailureText(), c.failure) << c.url;
  }
  // A good fetch after a failed one says nothing.
  server.Serve("/page.html", "<html>hello</html>");
  GenericHTTPClient client;
  EXPECT_FALSE(client.Request("http://nonexistent.invalid/", kAgent));
  ASSERT_TRUE(Fetch(client, "/page.html"));
  EXPECT_EQ(client.GetFailureText(), "");
}

// The body deflated as zlib wraps it (what "deflate" means in HTTP), or raw.
std::string DeflateBytes(const std::string& body, bool raw) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The bytes as one chunk of a chunked body, then its end.
std::string Chunked(const std::string& bytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  return std::string(size) + "\r\n" + bytes + "\r\n0\r\n\r\n";
}

// A compressed body is decoded as a browser decodes it, chunked or not, and the codings
// libcurl knows are asked for.
TEST_F(HttpClientTest, CompressedBodiesAreDecoded) {
  const std::string page = "<script>go(1)</script>";
  const struct {
    const char* name;
    const char* coding;
    std::string bytes;
  } cases[] = {
      {"gzip", "gzip", GzipBytes(page)},
      {"x-gzip", "x-gzip", GzipBytes(page)},
      {"deflate", "deflate", DeflateBytes(page, false)},
      {"raw deflate", "deflate", DeflateBytes(page, true)},
      {"gzip twice", "gzip, gzip", GzipBytes(GzipBytes(page))},
      {"identity", "identity", page},
  };
  for (const auto& c : cases) {
    for (const bool chunked : {false, true}) {
      const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n") +
                               "Content-Encoding: " + c.coding + "\r\n";
      server.ServeRaw("/c", chunked ? head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(c.bytes)
                                    : head + "Content-Length: " + std::to_string(c.bytes.size()) +
                                          "\r\n\r\n" + c.bytes);
      GenericHTTPClient client;
      ASSERT_TRUE(Fetch(client, "/c")) << c.name << (chunked ? ", chunked" : "");
      EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), page)
          << c.name << (chunked ? ", chunked" : "");
      EXPECT_FALSE(client.BodyCut()) << c.name;
      EXPECT_EQ(client.GetFailureText(), "") << c.name;
    }
  }
  const std::string request = server.LastRequest("/c");
  EXPECT_NE(request.find("\r\nAccept-Encoding: "), std::string::npos) << request;
  EXPECT_NE(request.find("gzip"), std::string::npos) << request;
}

// A coding no browser knows passes the body on as it came, as Chromium does; a body that
// its coding cannot decode says so.
TEST_F(HttpClientTest, UnknownCodingsPassTheBodyAndBadOnesFail) {
  const std::string page = "<script>go(1)</script>";
  server.Serve("/unknown", {200, "OK", {{"Content-Encoding", "x-secret"}}, page});
  server.Serve("/mixed", {200, "OK", {{"Content-Encoding", "x-secret, gzip"}}, page});
  server.Serve("/bad", {200, "OK", {{"Content-Encoding", "gzip"}}, page});
  for (const char* path : {"/unknown", "/mixed"}) {
    GenericHTTPClient client;
    ASSERT_TRUE(Fetch(client, path)) << path;
    EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), page) << path;
  }
  GenericHTTPClient bad;
  EXPECT_FALSE(Fetch(bad, "/bad"));
  EXPECT_EQ(bad.GetFailureText(), "compressed body could not be decoded");
  // Decoded in part: what came before the fault is kept, and the fault is said.
  const std::string good = GzipBytes(std::string(20000, 'a'));
  std::string broken = good.substr(0, good.size() - 8) + std::string(8, '\xFF');
  server.Serve("/broken", {200, "OK", {{"Content-Encoding", "gzip"}}, broken});
  GenericHTTPClient partly;
  ASSERT_TRUE(Fetch(partly, "/broken"));
  EXPECT_EQ(std::string(partly.GetBody(), partly.GetBodyLength()), std::string(20000, 'a'));
  EXPECT_EQ(partly.GetFailureText(), "compressed body could not be decoded");
}

// The cap holds for the decoded body: a small compressed body that decodes to far more
// is cut at the capacity, told as cut, and never decoded whole; one that decodes to
// exactly the capacity is whole.
TEST_F(HttpClientTest, DecodedBodyIsCutAtItsCapacity) {
  const std::string exact(GenericHTTPClient::kBodyCapacity, 'e');
  server.Serve("/exact", {200, "OK", {{"Content-Encoding", "gzip"}}, GzipBytes(exact)});
  GenericHTTPClient whole;
  ASSERT_TRUE(Fetch(whole, "/exact"));
  EXPECT_EQ(whole.GetBodyLength(), GenericHTTPClient::kBodyCapacity);
  EXPECT_FALSE(whole.BodyCut());

  // 16 MiB of zeros, twice compressed: a few hundred bytes on the wire.
  const std::string bomb = GzipBytes(GzipBytes(std::string(16 << 20, '\0')));
  ASSERT_LT(bomb.size(), 200000u);
  server.Serve("/bomb", {200, "OK", {{"Content-Encoding", "gzip, gzip"}}, bomb});
  GenericHTTPClient cut;
  ASSERT_TRUE(Fetch(cut, "/bomb"));
  EXPECT_EQ(cut.GetBodyLength(), GenericHTTPClient::kBodyCapacity);
  EXPECT_TRUE(cut.BodyCut());
  EXPECT_EQ(cut.GetFailureText(), "");
}

// A body that drips for seconds: only an abort makes the fetch fail.
class HttpClientAbortTest : public HttpClientTest {
 protected:
  void SetUp() override {
    server.SetDripIntervalMs(1);
    server.ServeHostile("/drip", TestHttpServer::Hostile::kSlowBody);
  }
  void WhenRequested(const std::function<void()>& action) {
    stopper = std::thread([this, action] {
      while (server.RequestCount("/drip") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      action();
    });
  }
  void TearDown() override {
    if (stopper.joinable()) stopper.join();
  }
  std::thread stopper;
};

TEST_F(HttpClientAbortTest, AbortFromAnotherThreadEndsTheFetch) {
  GenericHTTPClient client;
  WhenRequested([&client] { client.Abort(); });
  EXPECT_FALSE(Fetch(client, "/drip"));
}

TEST_F(HttpClientAbortTest, WatchedFlagEndsTheFetch) {
  std::atomic<bool> stop{false};
  GenericHTTPClient client;
  client.SetAbortFlag(&stop);
  WhenRequested([&stop] { stop = true; });
  EXPECT_FALSE(Fetch(client, "/drip"));
}

TEST_F(HttpClientAbortTest, WithoutAbortTheDripCompletes) {
  GenericHTTPClient client;
  ASSERT_TRUE(Fetch(client, "/drip"));
  EXPECT_EQ(client.GetBodyLength(), 1000);
}

TEST_F(HttpClientTest, AbortBeforeRequestSendsNothing) {
  server.Serve("/", "x");
  GenericHTTPClient client;
  client.Abort();
  EXPECT_FALSE(Fetch(client, "/"));
  EXPECT_EQ(client.GetFailureText(), "stopped");
  EXPECT_EQ(server.TotalRequests(), 0);
}

class HttpClientFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kestrelia-http-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& content) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path dir;
};

TEST_F(HttpClientFileTest, ReadsAnAbsolutePath) {
  const std::string path = Write("a.html", "<html>local</html>");
  GenericHTTPClient client;
  ASSERT_TRUE(client.Request("file://" + path, kAgent));
  EXPECT_EQ(client.GetStatusCode(), 200);
  EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), "<html>local</html>");
  EXPECT_EQ(client.GetContentType(), "");

  GenericHTTPClient upper;
  EXPECT_TRUE(upper.Request("FILE://" + path, kAgent));
  EXPECT_EQ(upper.GetBodyLength(), 18);
}

TEST_F(HttpClientFileTest, MissingFileFails) {
  GenericHTTPClient client;
  EXPECT_FALSE(client.Request("file://" + (dir / "missing.html").string(), kAgent));
  EXPECT_EQ(client.GetStatusCode(), 0);
  EXPECT_EQ(client.GetFailureText(), "file not found");
}

TEST_F(HttpClientFileTest, EmptyFileSucceedsWithoutStatus) {
  const std::string path = Write("empty.html", "");
  GenericHTTPClient client;
  EXPECT_TRUE(client.Request("file://" + path, kAgent));
  EXPECT_EQ(client.GetStatusCode(), 0);
  EXPECT_EQ(client.GetBodyLength(), 0);
}

TEST_F(HttpClientFileTest, LongFileIsCutAtTheBodyCapacity) {
  std::string content(150000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const std::string path = Write("long.html", content);
  GenericHTTPClient client;
  ASSERT_TRUE(client.Request("file://" + path, kAgent));
  EXPECT_EQ(client.GetStatusCode(), 200);
  ASSERT_EQ(client.GetBodyLength(), GenericHTTPClient::kBodyCapacity);
  EXPECT_EQ(std::string(client.GetBody(), client.GetBodyLength()), content.substr(0, 100000));
}

TEST_F(HttpClientFileTest, OnlyRegularFilesAreRead) {
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  GenericHTTPClient pipeClient;
  EXPECT_FALSE(pipeClient.Request("file://" + fifo, kAgent));  // and does not block
  EXPECT_EQ(pipeClient.GetFailureText(), "not a file");
  GenericHTTPClient dirClient;
  EXPECT_FALSE(dirClient.Request("file://" + dir.string(), kAgent));
  EXPECT_EQ(dirClient.GetFailureText(), "not a file");
}

TEST_F(HttpClientFileTest, PathIsTakenAsWritten) {
  Write("a b.html", "spaced");
  GenericHTTPClient encoded;
  EXPECT_FALSE(encoded.Request("file://" + (dir / "a%20b.html").string(), kAgent));
  GenericHTTPClient raw;
  EXPECT_TRUE(raw.Request("file://" + (dir / "a b.html").string(), kAgent));
}

}  // namespace
