// One-line instrumentation for C++: a timer for the enclosing function or block.
//
//   int Solve(int n) {
//     KOV_FUNCTION();  // timer "int Solve(int)", type " ", group KOV_DEFAULT
//     ...
//   }
//   void Step() {
//     KOV_SCOPE("step", "void ()", kov::KOV_USER1, "KOV_USER1");
//     ...
//   }
//
// Each use expands to exactly what a hand-instrumented routine writes: a function-local
// static FunctionInfo, built on the first entry with initialise false and the id of the
// entering thread, and a local Profiler (explicitStart false) whose life is the rest of the
// enclosing block. Several uses may share one block, one per line; each gets names of its own.
//
// The set-up macros of kov/setup.h (KOV_INIT, KOV_SET_NODE, KOV_REGISTER_THREAD) come with
// this header. With KOV_DISABLE defined (the CMake option of the same name makes it a compile
// definition of everything that links kov) every macro expands to nothing.
#ifndef KOV_SCOPE_H_
#define KOV_SCOPE_H_

#include "kov/setup.h"

#ifdef KOV_DISABLE

#define KOV_FUNCTION()
#define KOV_SCOPE(name, type, group, groupName)

#else

#include "kov/function_info.h"
#include "kov/platform_layer.h"
#include "kov/profile_group.h"
#include "kov/profiler.h"

/// The signature of the enclosing function as the compiler spells it, e.g. "int Solve(int)".
#if defined(__GNUC__) || defined(__clang__)
#define KOV_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#elif defined(_MSC_VER)
#define KOV_FUNCTION_SIGNATURE __FUNCSIG__
#else
#define KOV_FUNCTION_SIGNATURE __func__
#endif

#define KOV_DETAIL_CONCAT_(a, b) a##b
#define KOV_DETAIL_CONCAT(a, b) KOV_DETAIL_CONCAT_(a, b)
// Sites are told apart by their line rather than by __COUNTER__: a macro in an inline
// function of a header then spells the same names in every translation unit, as the one
// definition rule asks.
#define KOV_DETAIL_SITE __LINE__

// id is expanded once before it reaches here, so the timer and the activation share it.
#define KOV_DETAIL_SCOPE(id, name, type, group, groupName)                                         \
  static ::kov::FunctionInfo KOV_DETAIL_CONCAT(kovTimer_, id)(name, type, group, groupName, false, \
                                                              ::kov::PlatformLayer::ThreadId());   \
  ::kov::Profiler KOV_DETAIL_CONCAT(kovActivation_, id)(&KOV_DETAIL_CONCAT(kovTimer_, id), group,  \
                                                        false, ::kov::PlatformLayer::ThreadId())

/// Times the rest of the enclosing block under the given timer name, type, group bits and
/// group name.
/// Note: group is evaluated on every entry; name, type and groupName only on the first.
#define KOV_SCOPE(name, type, group, groupName) \
  KOV_DETAIL_SCOPE(KOV_DETAIL_SITE, name, type, group, groupName)

/// Times the rest of the enclosing function under its own signature, with the type " " and
/// the group KOV_DEFAULT (all bits, so every "--profile" selection measures it).
#define KOV_FUNCTION() KOV_SCOPE(KOV_FUNCTION_SIGNATURE, " ", ::kov::KOV_DEFAULT, "KOV_DEFAULT")

#endif  // KOV_DISABLE

#endif  // KOV_SCOPE_H_
