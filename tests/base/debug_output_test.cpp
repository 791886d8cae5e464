// The debugger output never waits for a reader: standard error pointed at a pipe that
// nobody reads fills, and later lines are dropped instead of holding their writer.
#include "debug_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "time_guard.h"

namespace {

// Points standard error at a fresh pipe for the test's lifetime; nothing reads the pipe
// until the test does.
class UnreadPipe {
 public:
  UnreadPipe() {
    EXPECT_EQ(pipe(ends), 0);
    saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
  }
  ~UnreadPipe() {
    dup2(saved, STDERR_FILENO);
    close(saved);
    CloseReader();
    close(ends[1]);
  }
  // What the pipe holds, read without waiting.
  std::string Drain() {
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
    return all;
  }
  void CloseReader() {
    if (ends[0] >= 0) close(ends[0]);
    ends[0] = -1;
  }
  int Writer() const { return ends[1]; }

 private:
  int ends[2] = {-1, -1};
  int saved = -1;
};

// Runs the writes on a thread of their own; should they wait on the pipe, the test
// drains it so that they end, and fails.
template <class Writes>
bool EndsWithoutAReader(UnreadPipe& pipe, Writes writes) {
  auto done = std::async(std::launch::async, writes);
  if (done.wait_for(TimeGuard(std::chrono::seconds(20))) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) pipe.Drain();
  return false;
}

TEST(DebugOutput, AFullPipeDropsWholeLinesAndStandardErrorKeepsBlocking) {
  UnreadPipe pipe;
  const std::string line(1000, 'u');
  // Two hundred lines: three times what a pipe holds.
  ASSERT_TRUE(EndsWithoutAReader(pipe, [&] {
    for (int i = 0; i < 200; ++i) WriteDebugLine(line);
  }));
  // The non-blocking writes go through a file of their own: standard error, which the
  // launcher shares, is as blocking as it was.
  EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK, 0);
  const std::string held = pipe.Drain();
  ASSERT_GE(held.size(), size_t(4096));
  ASSERT_LT(held.size(), size_t(200 * 1001));
  // Each line a full pipe takes is whole; the others are gone without a trace.
  for (size_t at = 0; at < held.size(); at += line.size() + 1) {
    ASSERT_EQ(held.substr(at, line.size() + 1), line + "\n") << "at byte " << at;
  }
  // Once read, the pipe takes lines again.
  WriteDebugLine("+++++++++++++");
  EXPECT_EQ(pipe.Drain(), "+++++++++++++\n");
}

TEST(DebugOutput, ALineCutByAFullPipeIsEndedBeforeTheNext) {
  UnreadPipe pipe;
  const int capacity = fcntl(pipe.Writer(), F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  const std::string longLine(size_t(capacity) * 3, 'x');
  ASSERT_TRUE(EndsWithoutAReader(pipe, [&] { WriteDebugLine(longLine); }));
  const std::string cut = pipe.Drain();
  ASSERT_FALSE(cut.empty());
  ASSERT_LT(cut.size(), longLine.size());
  EXPECT_EQ(cut, std::string(cut.size(), 'x'));
  WriteDebugLine("-------------");
  EXPECT_EQ(pipe.Drain(), "\n-------------\n");
}

TEST(DebugOutput, APipeWhoseReaderHasGoneEndsNeitherTheLineNorTheProgram) {
  UnreadPipe pipe;
  WriteDebugLine("first");
  EXPECT_EQ(pipe.Drain(), "first\n");
  pipe.CloseReader();
  // A write to it raises SIGPIPE, whose default ends the program.
  ASSERT_TRUE(EndsWithoutAReader(pipe, [] {
    WriteDebugLine("to nobody");
    WriteDebugLine("to nobody again");
  }));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
