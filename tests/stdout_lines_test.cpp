// A program that prints its records field by field to a buffered standard output, with timed
// calls between the fields, as C programs that write their data there do: the library's
// lines (the clock's announcement, an overlap report) must come out whole and leave every
// line of the program whole. Usage: stdout_lines_test OUTPUT; without GoogleTest, which
// writes to standard output itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kov/prof.h"

namespace {

std::vector<std::string> LinesOf(const char* path) {
  std::vector<std::string> lines;
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return lines;
  std::string line;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  std::fclose(in);
  return lines;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::strlen(start), start) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::freopen(argv[1], "w", stdout) == nullptr) return 2;
  static char buffer[4096];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  KovTimer* a = prof_create_timer("a", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
  KovTimer* b = prof_create_timer("b", " ", KOV_GROUP_DEFAULT, "KOV_DEFAULT");
  std::printf("x,y,");
  prof_start_timer(a);  // the first clock reading announces the clock
  std::printf("z\n1,");
  prof_start_timer(b);
  prof_stop_timer(a);  // b is running: reported as an overlap, b stopped
  prof_stop_timer(a);
  std::printf("2\n");
  std::fclose(stdout);

  const std::vector<std::string> expected = {"x,y,z", "1,2"};
  std::vector<std::string> records;
  int announcements = 0;
  int overlaps = 0;
  for (const std::string& line : LinesOf(argv[1])) {
    if (StartsWith(line, "The value of the multiplier is: ")) {
      ++announcements;
    } else if (StartsWith(line, "KOV: Runtime overlap in timers: b and a")) {
      ++overlaps;
    } else {
      records.push_back(line);
    }
  }
  if (records != expected || announcements != 1 || overlaps != 1) {
    std::fprintf(stderr, "stdout_lines_test: %d announcements, %d overlaps, records:\n",
                 announcements, overlaps);
    for (const std::string& record : records) std::fprintf(stderr, "  [%s]\n", record.c_str());
    return 1;
  }
  return 0;
}
