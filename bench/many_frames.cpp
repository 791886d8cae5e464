// One page with 1000 frames, each of which writes a frame of its own: the time of the
// whole run, how many frames' scripts ran (a marker page each), and the peak memory.
// Each configuration runs in a child process, so that each peak is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "code_format.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

constexpr int kFrames = 1000;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::filesystem::path MakeSite() {
  auto dir = std::filesystem::temp_directory_path() / ("kestrelia-frames-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string index = "<html><body>";
  for (int n = 1; n <= kFrames; ++n) {
    const std::string name = std::to_string(n);
    index += "<iframe src=\"f" + name + ".html\"></iframe>";
    WriteFile(dir / ("f" + name + ".html"),
              "<html><body><script>var n=" + name +
                  ";document.write(\"<iframe src=\\\"m\"+n+\".ht\"+\"ml\\\"></iframe>\")"
                  "</script></body></html>");
    WriteFile(dir / ("m" + name + ".html"), "<html><body>marker</body></html>");
  }
  WriteFile(dir / "index.html", index + "</body></html>");
  return dir;
}

void RunOnce(const std::filesystem::path& site, int maxUrls) {
  TUrlProcessList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  TAnalysisBounds bounds;
  bounds.maxUrls = maxUrls;
  processor.SetBounds(bounds);
  auto start = std::chrono::steady_clock::now();
  processor.Process("file://" + (site / "index.html").string(), false, nullptr, false);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  int frames = 0, markers = 0;
  for (int n = 1; n <= kFrames; ++n) {
    TUrlProcess* f = list.Find("file://" + (site / ("f" + std::to_string(n) + ".html")).string());
    TUrlProcess* m = list.Find("file://" + (site / ("m" + std::to_string(n) + ".html")).string());
    if (f && !f->GetContent().empty()) ++frames;
    if (m && !m->GetContent().empty()) ++markers;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%8d %10d %10d %10.0f %12ld\n", maxUrls, frames, markers, ms, usage.ru_maxrss);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                error);
  // Quiet the per-URL debugger lines.
  std::freopen("/dev/null", "w", stderr);
  const std::filesystem::path site = MakeSite();
  std::printf("%8s %10s %10s %10s %12s\n", "maxUrls", "frames", "markers", "ms", "peak KiB");
  std::fflush(stdout);
  // The default bound (the run records 1000 URLs), and one that lets every frame in.
  for (int maxUrls : {1000, 2 * kFrames + 1}) {
    pid_t child = fork();
    if (child == 0) {
      RunOnce(site, maxUrls);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  std::filesystem::remove_all(site, error);
  return 0;
}
