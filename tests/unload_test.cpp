// Tests that a thread which timed inside a DLL may end after the DLL is unloaded: the DLL's
// code is gone by then, and the thread's end must not call into it. A plain program, so that
// nothing but the DLL holds KOV.
#include <windows.h>

#include <cstdio>

namespace {

struct Worker {
  void (*work)();
  HANDLE timed;
  HANDLE mayEnd;
};

DWORD WINAPI WorkerMain(LPVOID argument) {
  auto* worker = static_cast<Worker*>(argument);
  worker->work();
  SetEvent(worker->timed);
  WaitForSingleObject(worker->mayEnd, INFINITE);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: unload_test PLUGIN.dll\n");
    return 2;
  }
  HMODULE plugin = LoadLibraryA(argv[1]);
  if (plugin == nullptr) {
    std::printf("FAILED: cannot load %s\n", argv[1]);
    return 1;
  }
  Worker worker{reinterpret_cast<void (*)()>(GetProcAddress(plugin, "PluginWork")),
                CreateEventA(nullptr, TRUE, FALSE, nullptr),
                CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (worker.work == nullptr) {
    std::printf("FAILED: no PluginWork in %s\n", argv[1]);
    return 1;
  }
  worker.work();
  HANDLE thread = CreateThread(nullptr, 0, &WorkerMain, &worker, 0, nullptr);
  WaitForSingleObject(worker.timed, INFINITE);
  FreeLibrary(plugin);
  if (GetModuleHandleA(argv[1]) != nullptr) {
    std::printf("FAILED: %s is still loaded, so its unloading is not tried\n", argv[1]);
    return 1;
  }
  SetEvent(worker.mayEnd);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  std::printf("the worker ended with %lu after its DLL was unloaded\n",
              static_cast<unsigned long>(code));
  return code == 0 ? 0 : 1;
}
