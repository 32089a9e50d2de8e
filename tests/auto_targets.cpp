// Functions for the kov::auto tests, compiled with -finstrument-functions: every call of one
// enters and leaves the hooks.
#include "auto_targets.h"

#include <cstdlib>

namespace {
volatile int sink;
}

void RaceTarget() { sink = sink + 1; }
void GroupedTarget() { sink = sink + 2; }
void DefaultTarget() { sink = sink + 3; }

static void StaticTarget() { sink = sink + 4; }
const void* StaticTargetAddress() {
  StaticTarget();
  return reinterpret_cast<const void*>(&StaticTarget);
}

void LeaveThroughExit() { std::exit(0); }
void CallLeaveThroughExit() { LeaveThroughExit(); }
