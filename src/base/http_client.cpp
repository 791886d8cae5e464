#include "http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "safe_ctype.h"

namespace {

constexpr char kLocalFilePrefix[] = "file:///";
constexpr size_t kLocalFilePrefixLength = 8;
constexpr int kContentTypeCapacity = 1024;
// Longest wait between two checks of the abort flags while the transfer is idle.
constexpr int kPollIntervalMs = 100;
// Body bytes that the transfer may buffer ahead of ReadChunk before it pauses.
constexpr size_t kPendingBodyLimit = 64 * 1024;
// Failure codes for lastError where no libcurl or system code applies.
constexpr uint32_t kErrorNoRequest = 0x10000;
constexpr uint32_t kErrorHeadersTooLong = 0x10001;
constexpr uint32_t kErrorAborted = 0x10002;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Decimal value the way C's atoi reads it (leading white space, a sign, digits up to
// the first non-digit), clamped instead of overflowing.
int ParseDecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = std::min<long long>(value * 10 + (*text - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Host names reach libcurl inside a URL, so anything that could change how that URL
// parses (user info, query, another port) is refused; such a name cannot resolve anyway.
bool IsPlausibleHost(const char* host) {
  for (const char* p = host; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// Bytes that may not appear raw in a request target are sent percent-encoded.
std::string EncodePath(const char* path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char* p = path; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

// What a failed transfer tells the user. `answered`: the status line had arrived, so
// what ended the transfer cut an answer short.
const char* CurlFailureText(CURLcode code, long osError, bool answered) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy not found";
    case CURLE_COULDNT_CONNECT:
      if (osError == ECONNREFUSED) return "connection refused";
      if (osError == ENETUNREACH || osError == EHOSTUNREACH) return "host unreachable";
      return "no connection";
    case CURLE_OPERATION_TIMEDOUT:
      return answered ? "transfer cut at its time bound" : "timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "certificate refused";
    case CURLE_SSL_CONNECT_ERROR:
      return "secure connection failed";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_GOT_NOTHING:
      return "no answer";
    case CURLE_WEIRD_SERVER_REPLY:
      return "not an HTTP answer";
    case CURLE_URL_MALFORMAT:
      return "invalid URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only http and https are ever asked for: before an answer this is one without
      // an HTTP status line, after it a redirect to another scheme.
      return answered ? "redirect to another scheme refused" : "not an HTTP answer";
    case CURLE_ABORTED_BY_CALLBACK:
      return "stopped";
    case CURLE_BAD_CONTENT_ENCODING:
      return "compressed body could not be decoded";
    default:
      return answered ? "transfer cut" : "transfer failed";
  }
}

bool CopyPart(const char* begin, const char* end, char* out) {
  const size_t length = static_cast<size_t>(end - begin);
  if (length >= static_cast<size_t>(GenericHTTPClient::kUrlPartSize)) return false;
  std::memcpy(out, begin, length);
  out[length] = '\0';
  return true;
}

}  // namespace

struct GenericHTTPClient::Transfer {
  explicit Transfer(GenericHTTPClient* owner) : owner(owner) {}
  ~Transfer() {
    if (multi != nullptr && easy != nullptr && added) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headerList != nullptr) curl_slist_free_all(headerList);
  }

  GenericHTTPClient* owner;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  bool added = false;
  bool paused = false;
  bool bodyStarted = false;
  bool headersTooLong = false;
  bool decoding = false;        // libcurl decodes this response's Content-Encoding
  std::string contentEncoding;  // the Content-Encoding tokens of the latest response
  size_t received = 0;          // body bytes accepted, after decoding
  bool full = false;            // more body arrived than the client keeps: transfer ended
  bool done = false;
  CURLcode result = CURLE_OK;
  std::chrono::steady_clock::time_point deadline;
  std::string pendingBody;  // received body bytes not yet handed out by ReadChunk
  size_t pendingOffset = 0;
  std::string rawHeaders;  // header lines of the latest response

  size_t PendingSize() const { return pendingBody.size() - pendingOffset; }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (self->owner->IsAborted()) return 0;
    // Every response of a redirect chain (and any interim 1xx) starts over: the headers
    // kept are those of the response that carries the body.
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
      self->rawHeaders.clear();
      self->contentEncoding.clear();
      self->SetDecoding(true);
    }
    if (length > 17 && safe_strncasecmp(data, "Content-Encoding:", 17) == 0) {
      if (!self->contentEncoding.empty()) self->contentEncoding += ',';
      self->contentEncoding.append(data + 17, length - 17);
      // A browser that meets a coding it does not know passes the body on as it came,
      // whatever else the header names; libcurl would fail the transfer instead.
      self->SetDecoding(AllCodingsKnown(self->contentEncoding));
    }
    if (self->rawHeaders.size() + length + 1 > static_cast<size_t>(kHeaderCapacity)) {
      self->headersTooLong = true;
      return 0;  // stop reading: the headers can no longer be kept whole
    }
    self->rawHeaders.append(data, length);
    return length;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (self->owner->IsAborted()) return 0;
    if (self->decoding) {
      // A decoded body is never paused: libcurl would keep decoding what the network read
      // brought into a buffer of its own, which a small compressed body can make huge.
      // Once more than the client keeps has come, the transfer ends instead.
      if (self->received > static_cast<size_t>(kBodyCapacity)) {
        self->full = true;
        return 0;
      }
      self->received += length;
    } else if (self->PendingSize() >= kPendingBodyLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->pendingOffset == self->pendingBody.size()) {
      self->pendingBody.clear();
      self->pendingOffset = 0;
    }
    self->pendingBody.append(data, length);
    self->bodyStarted = true;
    return length;
  }

  // Whether libcurl decodes the response (it does for the codings it knows).
  void SetDecoding(bool on) {
    decoding = on && !contentEncoding.empty();
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, on ? 1L : 0L);
  }

  // True when every coding the Content-Encoding names is one libcurl decodes.
  static bool AllCodingsKnown(const std::string& header) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    size_t at = 0;
    while (at <= header.size()) {
      size_t end = header.find(',', at);
      if (end == std::string::npos) end = header.size();
      std::string token;
      for (size_t i = at; i < end; ++i) {
        const char c = header[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        token += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      at = end + 1;
      if (token.empty() || token == "identity" || token == "gzip" || token == "x-gzip" ||
          token == "deflate")
        continue;
      if (token == "br" && (info->features & CURL_VERSION_BROTLI) != 0) continue;
      if (token == "zstd" && (info->features & CURL_VERSION_ZSTD) != 0) continue;
      return false;
    }
    return true;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->owner->IsAborted() ? 1 : 0;
  }
};

GenericHTTPClient::GenericHTTPClient()
    : body(new char[kBodyCapacity]()), headers(new char[kHeaderCapacity]()) {}

GenericHTTPClient::~GenericHTTPClient() { Close(); }

bool GenericHTTPClient::IsAborted() const {
  return aborted.load(std::memory_order_relaxed) ||
         (externalAbort != nullptr && externalAbort->load(std::memory_order_relaxed));
}

void GenericHTTPClient::Abort() {
  aborted.store(true);
  std::lock_guard<std::mutex> lock(sessionMutex);
  if (hSession && hSession->multi != nullptr) curl_multi_wakeup(hSession->multi);
}

bool GenericHTTPClient::SplitUrl(const char* url, char* scheme, char* host, int& port, char* path) {
  scheme[0] = host[0] = path[0] = '\0';
  port = 0;
  const char* end = url + std::strlen(url);
  const char* colon = std::strchr(url, ':');
  const char* hostStart = url;
  bool ok = true;
  if (colon != nullptr && colon[1] == '/') {
    ok = CopyPart(url, colon, scheme);
    hostStart = std::min(colon + 3, end);
  } else {
    ok = CopyPart("http", "http" + 4, scheme);
  }
  const char* hostEnd = std::find(hostStart, end, '/');
  const char* portColon = std::find(hostStart, hostEnd, ':');
  if (portColon != hostEnd) {
    char portText[kUrlPartSize];
    ok = ok && CopyPart(portColon + 1, hostEnd, portText);
    port = ok ? ParseDecimal(portText) : 0;
    ok = ok && CopyPart(hostStart, portColon, host);
  } else {
    port = std::strcmp(scheme, "https") == 0 ? 443 : 80;
    ok = ok && CopyPart(hostStart, hostEnd, host);
  }
  ok = ok && CopyPart(hostEnd, end, path);
  if (!ok) {
    scheme[0] = host[0] = path[0] = '\0';
    port = 0;
  }
  return ok;
}

int GenericHTTPClient::Connect(const char* host, const char* userAgent, uint16_t port,
                               const char* user, const char* password) {
  if (host == nullptr || host[0] == '\0') {
    Fail(CURLE_URL_MALFORMAT, "invalid URL");
    return kHttpStepFailed;
  }
  if (!IsPlausibleHost(host)) {
    Fail(CURLE_URL_MALFORMAT, "invalid host name");
    return kHttpStepFailed;
  }
  if (IsAborted()) {
    Fail(kErrorAborted, "stopped");
    return kHttpStepFailed;
  }
  InitCurlOnce();
  auto session = std::make_unique<Transfer>(this);
  session->easy = curl_easy_init();
  session->multi = curl_multi_init();
  if (session->easy == nullptr || session->multi == nullptr) {
    Fail(CURLE_FAILED_INIT, "transfer failed");
    return kHttpStepFailed;
  }
  CURL* easy = session->easy;
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent != nullptr ? userAgent : "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutSeconds) * 1000L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    hSession = std::move(session);
  }
  connectHost = host;
  connectPort = port;
  hConnect = true;
  return kHttpStepDone;
}

int GenericHTTPClient::SendRequest(const char* path, bool secure) {
  try {
    return SendGetRequest(path, secure);
  } catch (...) {
    return kHttpStepDone;
  }
}

int GenericHTTPClient::SendGetRequest(const char* path, bool secure) {
  if (!hSession || !hConnect) {
    lastError = kErrorNoRequest;
    return kHttpStepFailed;
  }
  Transfer& t = *hSession;
  std::string url = secure ? "https://" : "http://";
  url += connectHost;
  if (connectPort != 0) url += ":" + std::to_string(connectPort);
  url += EncodePath(path != nullptr ? path : "");

  t.headerList = curl_slist_append(nullptr, "Accept: */*");
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transferTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Every coding libcurl knows is asked for, and decoded, as a browser does; the body
  // kept and its cap are the decoded body.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

  t.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(transferTimeoutMs);
  if (curl_multi_add_handle(t.multi, easy) != CURLM_OK) {
    Fail(CURLE_FAILED_INIT, "transfer failed");
    return kHttpStepFailed;
  }
  t.added = true;
  hRequest = true;

  // The response has been received far enough once its body starts or it ends.
  Drive([&t] { return t.bodyStarted; });
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (IsAborted()) {
    Fail(kErrorAborted, "stopped");
    return kHttpStepFailed;
  }
  if (t.headersTooLong) Fail(kErrorHeadersTooLong, "headers too long");
  if (code == 0) {
    const CURLcode result = t.result != CURLE_OK ? t.result : CURLE_GOT_NOTHING;
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    Fail(result, CurlFailureText(result, osError, false));
    return kHttpStepFailed;
  }
  answered = true;
  return kHttpStepDone;
}

template <typename Ready>
void GenericHTTPClient::Drive(Ready ready) {
  Transfer& t = *hSession;
  while (!t.done && !ready()) {
    if (IsAborted()) {
      t.done = true;
      t.result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (std::chrono::steady_clock::now() >= t.deadline) {
      // libcurl enforces the same bound; this guards against a transfer that stalls
      // somewhere libcurl does not look at the clock.
      t.done = true;
      t.result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
      t.done = true;
      t.result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        t.done = true;
        t.result = message->data.result;
      }
    }
    if (t.done || ready()) break;
    curl_multi_poll(t.multi, nullptr, 0, kPollIntervalMs, nullptr);
  }
}

unsigned GenericHTTPClient::ReadChunk(char* buffer, unsigned size) {
  if (!hSession || !hRequest) {
    lastError = kErrorNoRequest;
    return 0;
  }
  std::memset(buffer, 0, size);
  Transfer& t = *hSession;
  if (t.PendingSize() == 0 && t.paused && !t.done) {
    t.paused = false;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  Drive([&t] { return t.PendingSize() > 0; });
  if (IsAborted()) {
    Fail(kErrorAborted, "stopped");
    return 0;
  }
  const size_t count = std::min<size_t>(size, t.PendingSize());
  if (count == 0) {
    if (t.headersTooLong) Fail(kErrorHeadersTooLong, "headers too long");
    if (t.result != CURLE_OK && !t.full) Fail(t.result, CurlFailureText(t.result, 0, answered));
    return 0;
  }
  std::memcpy(buffer, t.pendingBody.data() + t.pendingOffset, count);
  t.pendingOffset += count;
  return static_cast<unsigned>(count);
}

int GenericHTTPClient::Receive(char* headerBuffer, int headerCapacity, char* bodyBuffer,
                               int bodyCapacity, int& length) {
  if (!hSession || !hRequest) {
    lastError = kErrorNoRequest;
    return kHttpStepFailed;
  }
  Transfer& t = *hSession;
  std::memset(bodyBuffer, 0, static_cast<size_t>(bodyCapacity));
  length = 0;
  std::vector<char> chunk(kReadChunkSize);
  // Nothing past the capacity is read: a longer body is cut, never waited for.
  bool more = false;
  while (length < bodyCapacity) {
    const unsigned count = ReadChunk(chunk.data(), kReadChunkSize);
    if (count == 0) break;
    const int take = std::min(static_cast<int>(count), bodyCapacity - length);
    std::memcpy(bodyBuffer + length, chunk.data(), static_cast<size_t>(take));
    length += take;
    more = static_cast<int>(count) > take;
  }
  // A body that filled the buffer exactly is cut when anything of it is left: bytes
  // already here, or a length the server announced. Only when neither tells does one
  // more read wait for the next bytes or the end of the transfer.
  if (length == bodyCapacity && !more) {
    curl_off_t announced = -1;
    // The announced length is that of the body as sent, which says nothing of a decoded
    // body's.
    more = t.PendingSize() > 0 || t.full ||
           (!t.decoding &&
            curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
                CURLE_OK &&
            announced > length);
    if (!more && !t.done) more = ReadChunk(chunk.data(), kReadChunkSize) > 0;
  }
  bodyCut = more;

  std::memset(headerBuffer, 0, static_cast<size_t>(headerCapacity));
  if (t.headersTooLong || t.rawHeaders.size() + 1 > static_cast<size_t>(headerCapacity)) {
    Fail(kErrorHeadersTooLong, "headers too long");
    return kHttpStepFailed;
  }
  std::memcpy(headerBuffer, t.rawHeaders.data(), t.rawHeaders.size());

  long code = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
    statusCode = static_cast<int>(code);
  }
  const char* type = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr &&
      std::strlen(type) < static_cast<size_t>(kContentTypeCapacity)) {
    contentType = type;
  }
  return length != 0 ? kHttpStepDone : kHttpStepFailed;
}

int GenericHTTPClient::Close() {
  std::unique_ptr<Transfer> session;
  {
    std::lock_guard<std::mutex> lock(sessionMutex);
    session = std::move(hSession);
  }
  session.reset();
  hRequest = false;
  hConnect = false;
  return 1;
}

void GenericHTTPClient::Fail(uint32_t error, const char* text) {
  if (!failure.empty()) return;
  lastError = error;
  failure = text;
}

bool GenericHTTPClient::ReadLocalFile(const char* path) {
  if (IsAborted()) {
    Fail(kErrorAborted, "stopped");
    return false;
  }
  // Non-blocking, so that a named pipe cannot stall the open; only regular files are read.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    Fail(static_cast<uint32_t>(error), error == ENOENT || error == ENOTDIR ? "file not found"
                                       : error == EACCES                   ? "file not readable"
                                                                           : "file not opened");
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Fail(static_cast<uint32_t>(errno), "not a file");
    close(fd);
    return false;
  }
  if (info.st_size != 0) {
    bodyCut = info.st_size > kBodyCapacity;
    const size_t wanted = static_cast<size_t>(std::min<off_t>(info.st_size, kBodyCapacity));
    size_t got = 0;
    while (got < wanted) {
      const ssize_t n = read(fd, body.get() + got, wanted - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bodyLength = static_cast<int>(got);
    statusCode = 200;
  }
  close(fd);
  return true;
}

bool GenericHTTPClient::Request(const std::string& url, std::string userAgent) {
  bodyLength = 0;
  bodyCut = false;
  failure.clear();
  answered = false;
  std::vector<char> parts(3 * static_cast<size_t>(kUrlPartSize), '\0');
  char* scheme = parts.data();
  char* host = scheme + kUrlPartSize;
  char* path = host + kUrlPartSize;
  int port = 0;
  const bool split = SplitUrl(url.c_str(), scheme, host, port, path);

  if (url.size() >= kLocalFilePrefixLength &&
      safe_strncasecmp(url.c_str(), kLocalFilePrefix, kLocalFilePrefixLength) == 0) {
    // "file:///home/u/a.html" names the absolute path "/home/u/a.html".
    return ReadLocalFile(url.c_str() + kLocalFilePrefixLength - 1);
  }
  if (!split) {
    Fail(CURLE_URL_MALFORMAT, "invalid URL");
    return false;
  }
  if (Connect(host, userAgent.c_str(), static_cast<uint16_t>(port), nullptr, nullptr) !=
      kHttpStepDone) {
    return false;
  }
  const bool secure = std::strcmp(scheme, "https") == 0;
  bool ok = SendRequest(path, secure) == kHttpStepDone;
  if (ok) {
    ok = Receive(headers.get(), kHeaderCapacity, body.get(), kBodyCapacity, bodyLength) ==
         kHttpStepDone;
  }
  Close();
  if (IsAborted()) {
    Fail(kErrorAborted, "stopped");
    return false;
  }
  return ok;
}
