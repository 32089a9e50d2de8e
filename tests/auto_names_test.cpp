// Tests how kov::auto names a function from its address on ELF systems: exported symbols of
// a shared library, static functions of the program, addresses no symbol covers, and the
// work naming repeats for each function.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "../examples/auto/shapes.h"
#include "auto/function_names.h"
#include "auto_targets.h"

// The calls whose cost grows with the object rather than the function: reading the
// program's path, and the loader's search of an object's dynamic symbols. This program's
// own definitions take the place of the C library's for the calls kov-auto makes.
std::atomic<int> programPathReads{0};
std::atomic<int> loaderSearches{0};

extern "C" ssize_t readlink(const char* path, char* into, size_t size) noexcept {
  if (std::strcmp(path, "/proc/self/exe") == 0) programPathReads.fetch_add(1);
  return readlinkat(AT_FDCWD, path, into, size);
}

extern "C" int dladdr(const void* address, Dl_info* info) noexcept {
  loaderSearches.fetch_add(1);
  void* object = nullptr;
  return dladdr1(address, info, &object, RTLD_DL_LINKMAP);
}

namespace {

const char kProgram[] = "auto_names_test";

// Whether a name is an offset as names without a symbol are written: 0x and hex digits.
bool IsOffset(const std::string& name) {
  return name.size() > 2 && name.compare(0, 2, "0x") == 0 &&
         name.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}
const char kData[64] = "not a function";

TEST(AutoNames, AddressesAreNamedAfterTheirSymbolsAndObjects) {
  int onTheStack = 0;
  struct Case {
    const char* what;
    const void* address;
    const char* name;  // null: an offset
    const char* object;
  };
  const Case cases[] = {
      {"exported, in a library", reinterpret_cast<const void*>(&shapes::Area),
       "shapes::Area(int, double)", "libauto_shapes.so"},
      {"static, in the program", StaticTargetAddress(), "StaticTarget()", kProgram},
      {"external, in the program", reinterpret_cast<const void*>(&RaceTarget), "RaceTarget()",
       kProgram},
      {"data, in the program", kData + 8, nullptr, kProgram},
      {"in no object", &onTheStack, nullptr, "?"},
  };
  for (const Case& c : cases) {
    const kov::detail::FunctionName found = kov::detail::NameFunction(c.address);
    if (c.name != nullptr) {
      EXPECT_EQ(found.name, c.name) << c.what;
    } else {
      EXPECT_TRUE(IsOffset(found.name)) << c.what << ": " << found.name;
    }
    EXPECT_EQ(found.object, c.object) << c.what;
  }
}

// Naming a function is a search of tables read once per object: naming more functions
// neither reads the program's path again nor has the loader search its symbols.
TEST(AutoNames, NamingMoreFunctionsRepeatsNoWorkPerObject) {
  const void* const program = StaticTargetAddress();
  const void* const library = reinterpret_cast<const void*>(&shapes::Area);
  kov::detail::NameFunction(program);
  kov::detail::NameFunction(library);
  const int reads = programPathReads.load();
  const int searches = loaderSearches.load();
  const void* const more[] = {
      program,
      library,
      reinterpret_cast<const void*>(&RaceTarget),
      reinterpret_cast<const void*>(&GroupedTarget),
      reinterpret_cast<const void*>(&DefaultTarget),
      reinterpret_cast<const void*>(&JumpGuard),
  };
  for (const void* address : more) kov::detail::NameFunction(address);
  EXPECT_EQ(programPathReads.load(), reads);
  EXPECT_EQ(loaderSearches.load(), searches);
}

TEST(AutoNames, DemanglingLeavesPlainNamesAlone) {
  struct Case {
    const char* symbol;
    const char* name;
  };
  const Case cases[] = {
      {"_ZN6shapes4AreaEid", "shapes::Area(int, double)"},
      {"main", "main"},
      {"_Znot a name", "_Znot a name"},
      // C functions whose names also spell a mangled type
      {"a", "a"},
      {"b", "b"},
      {"i", "i"},
      {"Pi", "Pi"},
      {"Si", "Si"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kov::detail::Demangled(c.symbol), c.name) << c.symbol;
}

}  // namespace
