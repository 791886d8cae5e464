// HTTP client: fetches one URL with an HTTP(S) GET (libcurl) or reads a "file:///" URL
// from disk, keeping at most 100,000 bytes of body and of raw response headers.
//
// One client serves one fetch: create it, call Request once, read the results through
// the accessors, destroy it. The response buffers live on the heap, so clients may be
// nested on a thread's stack (fetches nest recursively in the analysis pipeline).
//
// No fetch can hang its caller: the connect time-out is 10 seconds, the whole transfer
// is bounded by SetTransferTimeoutMs, and Abort (or a watched flag, SetAbortFlag) ends
// the transfer in flight from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Results of the client's steps (Connect, SendRequest, SendGetRequest, Receive). Unlike
// TPortableThread::Start (portable_thread.h), success is 1 here, so a step reads as a
// truth value.
enum THttpStepResult : int {
  kHttpStepFailed = 0,
  kHttpStepDone = 1,
};

class GenericHTTPClient {
 public:
  static constexpr int kBodyCapacity = 100000;
  static constexpr int kHeaderCapacity = 100000;
  static constexpr int kReadChunkSize = 4096;
  // Size of each buffer that SplitUrl fills (scheme, host, path), NUL included.
  static constexpr int kUrlPartSize = 4096;
  static constexpr int kDefaultTimeoutSeconds = 10;
  static constexpr long kDefaultTransferTimeoutMs = 30000;
  static constexpr long kMaxRedirects = 10;

  GenericHTTPClient();
  virtual ~GenericHTTPClient();
  GenericHTTPClient(const GenericHTTPClient&) = delete;
  GenericHTTPClient& operator=(const GenericHTTPClient&) = delete;

  // Fetches `url`. True only when a response with body bytes arrived, or when a
  // "file:///" URL named a regular file that could be opened (then the status is 200,
  // or stays 0 for an empty file). A "file:///" URL names an absolute path:
  // "file:///home/u/a.html" reads "/home/u/a.html" (no percent-decoding).
  bool Request(const std::string& url, std::string userAgent);

  // Splits `url` into scheme, host, port and path. The first ':' of the whole text
  // decides the scheme: when a '/' follows it the scheme is the text before it and the
  // host starts after "://"; otherwise the scheme is "http" and the host starts at 0.
  // The host runs to the next '/', which starts the path (query and fragment
  // included). A ':' in the host gives the port (its decimal value, 0 without
  // digits); otherwise the port is 443 for the scheme "https" exactly, else 80.
  // Each buffer holds kUrlPartSize bytes. Returns false, with the buffers holding empty
  // texts, when a part would not fit.
  bool SplitUrl(const char* url, char* scheme, char* host, int& port, char* path);

  // Prepares a session for `host`:`port` with the user agent (user and password are
  // unused and may be null). The connection itself is made by SendGetRequest. Returns
  // kHttpStepDone, or kHttpStepFailed for an empty host or a host name with characters
  // no host name can have.
  int Connect(const char* host, const char* userAgent, uint16_t port, const char* user,
              const char* password);
  // SendGetRequest with every exception caught; a caught exception counts as success,
  // so that Receive decides.
  int SendRequest(const char* path, bool secure = false);
  // Sends the GET for `path` (over TLS when `secure`) and waits until the response
  // headers have arrived. Returns kHttpStepDone, or kHttpStepFailed when no response
  // arrived (refused, time-out, unreadable status line, abort).
  int SendGetRequest(const char* path, bool secure = false);
  // Zero-fills `size` bytes of `buffer` and reads up to `size` body bytes into it.
  // Returns the count read; 0 at the end of the body, on failure, time-out or abort.
  unsigned ReadChunk(char* buffer, unsigned size);
  // Reads the body (at most `bodyCapacity` bytes; the rest is never read) and copies the
  // raw response headers (CR LF lines, NUL-terminated) into `headers`; takes the status
  // and Content-Type. Returns kHttpStepDone when body bytes arrived, kHttpStepFailed
  // otherwise or when the headers do not fit.
  int Receive(char* headers, int headerCapacity, char* body, int bodyCapacity, int& bodyLength);
  // Ends the transfer and releases the session. Returns 1.
  int Close();

  // The body; valid while the client lives. Only GetBodyLength() bytes are meaningful.
  char* GetBody() { return body.get(); }
  int GetStatusCode() const { return statusCode; }
  int GetBodyLength() const { return bodyLength; }
  std::string GetContentType() const { return contentType; }
  // The raw response headers of the last response, NUL-terminated.
  const char* GetHeaders() const { return headers.get(); }
  // Why the last Request brought no body, or only part of it, in a few plain words:
  // "host not found", "connection refused", "certificate refused", "timed out" (before
  // an answer came), "transfer cut at its time bound" (after), "file not found", ...;
  // empty when the transfer went to its end. An answer with a status other than 200 is
  // no failure here: its status tells.
  std::string GetFailureText() const { return failure; }
  // True when the last Request kept kBodyCapacity bytes of a longer body: the rest was
  // never read.
  bool BodyCut() const { return bodyCut; }

  // Bound on the whole transfer (connect, request, headers and body), in milliseconds.
  void SetTransferTimeoutMs(long ms) { transferTimeoutMs = ms; }
  long GetTransferTimeoutMs() const { return transferTimeoutMs; }
  // Connect time-out in seconds (10 unless changed).
  void SetConnectTimeoutSeconds(int seconds) { timeoutSeconds = seconds; }

  // Ends the fetch in flight, or the next one, as a failure. Safe to call from any
  // thread while another thread is inside Request.
  void Abort();
  // A flag owned by the caller (a run's stop flag) that ends the fetch as Abort does
  // once it becomes true; it is checked at least every 100 ms. Null to watch none.
  // The flag must outlive the client's requests.
  void SetAbortFlag(const std::atomic<bool>* flag) { externalAbort = flag; }
  bool IsAborted() const;

 private:
  struct Transfer;  // libcurl state of the request in flight

  // Drives the transfer until `ready` holds, the transfer ends or the fetch is aborted.
  template <typename Ready>
  void Drive(Ready ready);
  bool ReadLocalFile(const char* path);
  // Records why the transfer ended early; the first reason recorded stands.
  void Fail(uint32_t error, const char* text);

  std::unique_ptr<char[]> body;
  std::unique_ptr<char[]> headers;
  std::unique_ptr<Transfer> hSession;  // session: easy and multi handles, header list
  bool hConnect = false;               // a host and port are set up
  bool hRequest = false;               // a request was started
  std::string connectHost;
  uint16_t connectPort = 0;
  std::string userAgentText;
  uint32_t lastError = 0;
  std::string failure;
  bool answered = false;  // a status line of the last request has arrived
  int statusCode = 0;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  int bodyLength = 0;
  bool bodyCut = false;
  std::string contentType;
  long transferTimeoutMs = kDefaultTransferTimeoutMs;
  std::atomic<bool> aborted{false};
  const std::atomic<bool>* externalAbort = nullptr;
  std::mutex sessionMutex;  // guards hSession against Abort's wake-up from another thread
};
