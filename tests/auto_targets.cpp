// Functions for the kov::auto tests, compiled with -finstrument-functions: every call of one
// enters and leaves the hooks.
#include "auto_targets.h"

#include <csetjmp>
#include <cstdlib>

namespace {
// Work on a local of each call's own, so that threads share nothing.
void Touch(int value) {
  volatile int local = value;
  local = local + 1;
}
}  // namespace

void RaceTarget() { Touch(1); }
void GroupedTarget() { Touch(2); }
void DefaultTarget() { Touch(3); }
void ForkTarget() { Touch(5); }

static void StaticTarget() { Touch(4); }
const void* StaticTargetAddress() {
  StaticTarget();
  return reinterpret_cast<const void*>(&StaticTarget);
}

void LeaveThroughExit() { std::exit(0); }
void CallLeaveThroughExit() { LeaveThroughExit(); }

namespace {
std::jmp_buf jumpBack;
}  // namespace

// Real calls, each with a frame of its own, as the longjmp of a program crosses.
__attribute__((noinline)) void JumpLeaf(int i) {
  Touch(i);
  if (i % 2 == 0) std::longjmp(jumpBack, 1);
}
__attribute__((noinline)) void JumpMiddle(int i) {
  JumpLeaf(i);
  Touch(i);
}
__attribute__((noinline)) void JumpGuard(int i) {
  if (setjmp(jumpBack) == 0) JumpMiddle(i);
}

namespace {
std::jmp_buf loopBack;
}  // namespace

__attribute__((noinline)) void JumpBackToTheLoop(int pass) {
  Touch(pass);
  std::longjmp(loopBack, 1);
}
__attribute__((noinline)) void LoopThroughLongjmp(int passes) {
  volatile int pass = 0;
  setjmp(loopBack);
  if (pass < passes) {
    pass = pass + 1;
    JumpBackToTheLoop(pass);
  }
}
