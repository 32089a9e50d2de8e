// The file calls of kernel.h, over the C run-time's buffered streams on every platform.
#include <cerrno>
#include <cstdio>

#include "platform/kernel.h"

namespace kov {
namespace kernel {

int FileCreate(const char* path, std::FILE** file) {
  *file = std::fopen(path, "w+");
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
