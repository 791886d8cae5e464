// A whole analysis with standard error a pipe that nobody reads: the debugger lines of a
// page with many long-named frames are far more than the pipe holds, and the analysis
// still ends, each frame analysed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "code_format.h"
#include "recording_context.h"
#include "test_http_server.h"
#include "time_guard.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

TEST(UnreadStandardError, APageOfManyLongFramesEndsWithEveryFrameAnalysed) {
  TestHttpServer server;
  // 48 frames whose URLs are 2,000 characters long write some 96 KiB of debugger lines:
  // more than the 64 KiB a pipe holds.
  constexpr int kFrames = 48;
  std::vector<std::string> frames;
  std::string page = "<html><body>";
  for (int i = 0; i < kFrames; ++i) {
    std::string path = "/frame" + std::to_string(i) + "/";
    path += std::string(2000 - path.size() - 5, 'f') + ".html";
    server.Serve(path, "<html><body>frame " + std::to_string(i) + "</body></html>");
    frames.push_back(server.Url(path));
    page += "<iframe src=\"" + path + "\"></iframe>";
  }
  page += "</body></html>";
  server.Serve("/index.html", page);

  TUrlProcessList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  TAnalysisBounds bounds;
  bounds.fetchMilliseconds = 5000;
  bounds.urlMilliseconds = 20000;
  processor.SetBounds(bounds);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  // The engine is the analysis thread's: the analysis runs where it was made, and the
  // test thread watches from the side, draining the pipe only when the analysis hangs.
  std::promise<bool> finished;
  std::thread watcher([&, done = finished.get_future()]() mutable {
    if (done.wait_for(TimeGuard(std::chrono::seconds(60))) == std::future_status::ready) return;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      while (read(ends[0], buffer, sizeof buffer) > 0) {
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const bool malicious = processor.Process(server.Url("/index.html"), false, nullptr, false);
  const bool inTime =
      std::chrono::steady_clock::now() - started < TimeGuard(std::chrono::seconds(60));
  finished.set_value(true);
  watcher.join();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);

  EXPECT_TRUE(inTime) << "the analysis waited on standard error until the pipe was read";
  EXPECT_FALSE(malicious);
  TUrlProcess* index = list.Find(server.Url("/index.html"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->GetState(), usOk);
  for (const std::string& frame : frames) {
    TUrlProcess* p = list.Find(frame);
    ASSERT_NE(p, nullptr) << frame;
    EXPECT_EQ(p->GetState(), usOk) << frame;
    EXPECT_EQ(p->GetParent(), index) << frame;
    EXPECT_NE(p->GetContent().find("frame "), std::string::npos) << frame;
  }
}

}  // namespace
