// The file calls of kernel.h, over the C run-time's buffered streams on every platform.
#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define KOV_OPEN _open
#define KOV_CLOSE _close
#define KOV_FILENO _fileno
#define KOV_READ_WRITE _O_RDWR
constexpr const char* kNullDevice = "NUL";
#else
#include <fcntl.h>
#include <unistd.h>
#define KOV_OPEN open
#define KOV_CLOSE close
#define KOV_FILENO fileno
#define KOV_READ_WRITE O_RDWR
constexpr const char* kNullDevice = "/dev/null";
#endif

#include "platform/kernel.h"

namespace kov {
namespace kernel {
namespace {

constexpr int kStandardStreams = 3;

// A program that closed standard output or standard error leaves its number free, and a new
// file takes the lowest free number: what is written to that stream meanwhile (by another
// thread, KOV's own lines included) would land in the file. Such a file is made again while
// the null device holds every free standard number, which then takes those writes; the
// second creation empties whatever reached the first.
std::FILE* CreateAboveStandardStreams(const char* path, std::FILE* file) {
  if (KOV_FILENO(file) >= kStandardStreams) return file;
  std::fclose(file);
  int held[kStandardStreams];
  int heldCount = 0;
  while (heldCount < kStandardStreams) {
    const int placeholder = KOV_OPEN(kNullDevice, KOV_READ_WRITE);
    if (placeholder < 0) break;
    if (placeholder >= kStandardStreams) {
      KOV_CLOSE(placeholder);
      break;
    }
    held[heldCount++] = placeholder;
  }
  file = std::fopen(path, "w+");
  const int error = errno;
  for (int i = 0; i < heldCount; ++i) KOV_CLOSE(held[i]);
  if (file != nullptr && KOV_FILENO(file) < kStandardStreams) {
    std::fclose(file);  // no null device to hold the standard numbers
    file = nullptr;
    errno = EMFILE;
  } else {
    errno = error;
  }
  return file;
}

}  // namespace

int FileCreate(const char* path, std::FILE** file) {
  *file = std::fopen(path, "w+");
  if (*file != nullptr) *file = CreateAboveStandardStreams(path, *file);
  if (*file == nullptr) return errno != 0 ? errno : EIO;
  // From here on errno is left set only by a write that fails, which FileClose then names.
  errno = 0;
  return 0;
}

int FileClose(std::FILE* file) {
  // A write that failed while a full buffer went out leaves only the stream's error flag,
  // and errno as that write set it.
  const bool lost = std::fflush(file) != 0 || std::ferror(file) != 0;
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!lost && closed) return 0;
  const int error = lost ? writeError : errno;
  return error != 0 ? error : EIO;
}

}  // namespace kernel
}  // namespace kov
