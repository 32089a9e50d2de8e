// Instrumented functions that the kov::auto tests call (auto_targets.cpp).
#ifndef KOV_TESTS_AUTO_TARGETS_H_
#define KOV_TESTS_AUTO_TARGETS_H_

void RaceTarget();
void GroupedTarget();
void DefaultTarget();
/// Called by nothing but the fork test, so that its first entry comes in a forked child.
void ForkTarget();
/// The address of a static function (which it calls once).
const void* StaticTargetAddress();
/// Calls JumpMiddle(i), which calls JumpLeaf(i); for an even i, JumpLeaf longjmps back to
/// JumpGuard past both exits.
void JumpGuard(int i);
/// Calls JumpBackToTheLoop passes times from one place, each call longjmping back to the
/// setjmp before that place (its exit never runs).
void LoopThroughLongjmp(int passes);
void JumpBackToTheLoop(int pass);
void JumpMiddle(int i);
void JumpLeaf(int i);
/// Calls LeaveThroughExit, which ends the process with exit(0).
void CallLeaveThroughExit();

#endif  // KOV_TESTS_AUTO_TARGETS_H_
