// Runs one analysis in a fresh process (this program started again with "--one URL"),
// so that each figure holds the whole cost of a page as a separate process pays it:
// library loading, engine start, rule loading, the analysis itself.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "code_format.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

struct TChildFigures {
  double milliseconds = 0;     // wall time of the whole process
  double cpuMilliseconds = 0;  // its processor time, user and system
  long peakKilobytes = 0;   // its peak resident memory
  long minorFaults = 0;     // pages it faulted in without reading a file
  int status = -1;          // its exit status (1: malicious, 0: not, else failure)
  std::string hidden;       // the hidden URL the analysis found, if any
};

class TCountingList : public TUrlProcessList {
 public:
  void OnAdd(TUrlProcess* p) override {
    if (!first) first = p;
  }
  TUrlProcess* first = nullptr;
};

// The child's side: analyses url and exits; status 1 when malicious. The hidden URL
// found, if any, goes to standard output. Bounds left at 0 keep the program's own.
inline int RunOneAnalysis(const std::string& url, int scriptMilliseconds,
                          size_t runMemoryBytes = 0) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                error);
  TCountingList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  TAnalysisBounds bounds;
  if (scriptMilliseconds > 0) bounds.scriptRunMilliseconds = scriptMilliseconds;
  if (runMemoryBytes > 0) bounds.scriptRunMemory = runMemoryBytes;
  processor.SetBounds(bounds);
  const bool malicious = processor.Process(url, false, nullptr, false);
  if (list.first) std::printf("%s", list.first->GetShellcode().c_str());
  std::fflush(stdout);
  return malicious ? 1 : 0;
}

// The parent's side: runs program with args (this program when empty).
inline TChildFigures RunProgram(std::string program, const std::vector<std::string>& args) {
  TChildFigures figures;
  int out[2];
  if (pipe(out) != 0) return figures;
  if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{program.data()};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    // The pipeline's debug lines would drown the figures.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) figures.hidden.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    figures.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.cpuMilliseconds =
        (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
        (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
    figures.peakKilobytes = usage.ru_maxrss;
    figures.minorFaults = usage.ru_minflt;
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return figures;
}

inline TChildFigures RunChild(const std::string& url, int scriptMilliseconds = 0) {
  return RunProgram("", {"--one", url, std::to_string(scriptMilliseconds)});
}

// For a main: true (and the child's exit status in *status) when this process is a child.
inline bool IsChildRun(int argc, char** argv, int* status) {
  if (argc < 3 || std::strcmp(argv[1], "--one") != 0) return false;
  *status = RunOneAnalysis(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
  return true;
}

inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
  return values[at];
}
