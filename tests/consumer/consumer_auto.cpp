// A program outside KOV's tree without a line of KOV: built with -finstrument-functions and
// linked with an installed kov::auto, it leaves a profile file that names its functions.
#include <cstdio>

static int Work(int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += i;
  return sum;
}

int main() {
  std::printf("consumer_auto: %d\n", Work(1000) + Work(10));
  return 0;
}
