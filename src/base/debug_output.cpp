#include "debug_output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

enum class TSink {
  kDrop,      // nothing takes the lines without waiting
  kDirect,    // a regular file: a write never waits on a reader
  kSocket,    // sent with MSG_DONTWAIT
  kReopened,  // a pipe, terminal or device, opened again without blocking
};

struct TDebugOutput {
  std::mutex lock;
  // What standard error was when the sink was chosen: a launcher or a test may point
  // it elsewhere later, and the next line then chooses again.
  bool chosen = false;
  dev_t device = 0;
  ino_t inode = 0;
  TSink sink = TSink::kDrop;
  int fd = -1;  // kReopened: the descriptor of our own
  // The last line was cut short by a full pipe: the next one starts on a line of its own.
  bool lineOpen = false;
};

TDebugOutput& Output() {
  // Never destroyed: a worker may write while the program ends.
  static TDebugOutput* output = new TDebugOutput;
  return *output;
}

void ChooseSink(TDebugOutput& out) {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) {
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    out.chosen = false;
    out.sink = TSink::kDrop;
    return;
  }
  if (out.chosen && st.st_dev == out.device && st.st_ino == out.inode) return;
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  out.chosen = true;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.lineOpen = false;
  if (S_ISREG(st.st_mode)) {
    out.sink = TSink::kDirect;
    return;
  }
  if (S_ISSOCK(st.st_mode)) {
    out.sink = TSink::kSocket;
    return;
  }
  // O_NONBLOCK set on standard error, or on a duplicate of it, would hold for the
  // whole open file, which the launcher and everything else in the process share.
  // Opening it again through /proc gives a pipe or a terminal an open file of its own.
  out.fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (out.fd >= 0) {
    out.sink = TSink::kReopened;
    return;
  }
  // A pipe nobody reads any more cannot be opened again, and one already
  // non-blocking can be written as it is.
  const int flags = fcntl(STDERR_FILENO, F_GETFL);
  out.sink = flags >= 0 && (flags & O_NONBLOCK) ? TSink::kDirect : TSink::kDrop;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the program:
// it is held back on this thread for the write and taken back if raised.
class TQuietPipe {
 public:
  TQuietPipe() {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
  }
  ~TQuietPipe() {
    if (raised && !wasPending) {
      sigset_t pipeOnly;
      sigemptyset(&pipeOnly);
      sigaddset(&pipeOnly, SIGPIPE);
      const timespec now{0, 0};
      while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  TQuietPipe(const TQuietPipe&) = delete;
  TQuietPipe& operator=(const TQuietPipe&) = delete;
  bool raised = false;

 private:
  sigset_t pending;
  sigset_t saved;
  bool wasPending = false;
};

// Writes what the sink takes at once; the number of bytes written.
size_t WriteSome(TDebugOutput& out, const char* data, size_t size) {
  TQuietPipe quiet;
  size_t done = 0;
  while (done < size) {
    ssize_t n = -1;
    switch (out.sink) {
      case TSink::kDirect:
        n = write(STDERR_FILENO, data + done, size - done);
        break;
      case TSink::kSocket:
        n = send(STDERR_FILENO, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case TSink::kReopened:
        n = write(out.fd, data + done, size - done);
        break;
      case TSink::kDrop:
        return done;
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) quiet.raised = true;
    break;  // full (EAGAIN), gone (EPIPE) or broken: the rest is dropped
  }
  return done;
}

}  // namespace

void WriteDebugLine(const std::string& text) {
  TDebugOutput& out = Output();
  std::lock_guard<std::mutex> hold(out.lock);
  ChooseSink(out);
  if (out.sink == TSink::kDrop) return;
  std::string line;
  line.reserve(text.size() + 2);
  if (out.lineOpen) line += '\n';
  line += text;
  line += '\n';
  const size_t written = WriteSome(out, line.data(), line.size());
  if (written == line.size())
    out.lineOpen = false;
  else if (written > 0)
    out.lineOpen = true;
}
