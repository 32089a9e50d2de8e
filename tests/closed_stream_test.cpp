// A program that closed standard output (or standard error, where KOV's lines go with
// KOV_DIAGNOSTICS=stderr) while another thread keeps making KOV print: every profile file
// written meanwhile must hold the profile alone, none of those lines. Usage:
// closed_stream_test 1|2 PROFILE_FILE; reports on the stream left open. Without GoogleTest,
// which writes to standard output itself.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#define CLOSE_STREAM _close
#define WRITE_STREAM _write
#else
#include <unistd.h>
#define CLOSE_STREAM close
#define WRITE_STREAM write
#endif

#include "kov/prof.h"

namespace {

void Report(int stream, const std::string& text) {
  if (WRITE_STREAM(stream, text.data(), static_cast<unsigned>(text.size())) < 0) return;
}

// The file's first two lines as the writer makes them, or what was found instead.
std::string ProblemIn(const char* path) {
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return std::string("cannot read ") + path;
  char first[256] = {};
  char second[256] = {};
  const bool read = std::fgets(first, sizeof first, in) != nullptr &&
                    std::fgets(second, sizeof second, in) != nullptr;
  std::fclose(in);
  if (!read) return "fewer than two lines";
  if (std::strstr(first, " templated_functions\n") == nullptr ||
      std::strncmp(second, "# Name Calls", 12) != 0) {
    return std::string("begins with: ") + first + second;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int closed = std::atoi(argv[1]);
  if (closed != 1 && closed != 2) return 2;
  const int open = closed == 1 ? 2 : 1;
  KovTimer* task = prof_create_timer("task", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
  KovTimer* never = prof_create_timer("never started", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
  prof_start_timer(task);  // the clock's announcement goes out while the stream is open
  prof_stop_timer(task);
  std::fflush(nullptr);
  CLOSE_STREAM(closed);
  std::atomic<bool> done{false};
  std::thread talker([&] {
    while (!done.load()) prof_stop_timer(never);  // one "Unbalanced stop" line each
  });
  std::string problem;
  for (int i = 0; i < 300 && problem.empty(); ++i) {
    prof_start_timer(task);
    prof_stop_timer(task);  // the outermost stop writes the file
    problem = ProblemIn(argv[2]);
  }
  done = true;
  talker.join();
  if (!problem.empty()) {
    Report(open, "closed_stream_test: " + problem + "\n");
    return 1;
  }
  return 0;
}
