// A plug-in DLL that times its work with KOV, for unload_test.
#include "kov/scope.h"

extern "C" __declspec(dllexport) void PluginWork() {
  KOV_SCOPE("PluginWork", " ", kov::KOV_USER, "KOV_USER");
}
