// A program outside KOV's tree, built against an installed KOV: it times its main routine
// and one helper and prints one line.
#include <cstdio>
#include <cstdlib>

#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "kov/scope.h"

static int Work(int n) {
  KOV_SCOPE("work", "int (int)", kov::KOV_USER, "KOV_USER");
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += i;
  return sum;
}

int main(int argc, char** argv) {
  char** const given = argv;
  kov::PlatformLayer::ProcessCommandLine(argc, argv);
  kov::PlatformLayer::SetNodeId(0);
  KOV_FUNCTION();
  std::printf("consumer: %d\n", Work(1000) + Work(10));
  if (argv != given) std::free(argv);  // the new argument list is ours
  return 0;
}
