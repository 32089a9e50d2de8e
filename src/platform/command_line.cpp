#include <cctype>
#include <cstdlib>

#include "kov/platform_layer.h"

namespace kov {
namespace {

constexpr const char* kProfileOption = "--profile";

bool EqualsIgnoringCase(const char* text, const char* expected) {
  for (; *text != '\0' && *expected != '\0'; ++text, ++expected) {
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*expected))) {
      return false;
    }
  }
  return *text == '\0' && *expected == '\0';
}

}  // namespace

void PlatformLayer::ProcessCommandLine(int& argc, char**& argv) {
  const int count = argc < 0 ? 0 : argc;
  // One entry more than the old count, for the null entry that ends the new list.
  auto** kept =
      static_cast<char**>(std::malloc(sizeof(char*) * (static_cast<std::size_t>(count) + 1)));
  if (kept == nullptr) return;
  int keptCount = 0;
  if (count > 0) kept[keptCount++] = argv[0];
  // A null entry within the count (a list a program built itself) is kept as it is, and is
  // no list for an option before it.
  for (int i = 1; i < count; ++i) {
    if (argv[i] == nullptr || !EqualsIgnoringCase(argv[i], kProfileOption)) {
      kept[keptCount++] = argv[i];
    } else if (i + 1 < count && argv[i + 1] != nullptr && argv[i + 1][0] != '-') {
      GroupMask().store(0);
      ParseGroupList(argv[0], argv[i + 1]);
      ++i;
    }
  }
  kept[keptCount] = nullptr;
  argc = keptCount;
  argv = kept;
}

}  // namespace kov
