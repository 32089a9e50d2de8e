// Function names on ELF systems: the dynamic symbol that starts at the address, else the
// function symbol of the object's own table (.symtab, which also lists static functions, or
// .dynsym when the file keeps no other). Both tables are read from the object's file once
// and kept sorted, so that naming a function costs a search, whatever the object exports.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "auto/function_names.h"

namespace kov {
namespace detail {
namespace {

constexpr const char* kOwnProgram = "/proc/self/exe";

// The loaded object that holds an address: its load bias and the file it came from.
struct Placement {
  const void* address = nullptr;
  std::uintptr_t bias = 0;
  std::string path;  // empty for the main program
  bool found = false;
  bool first = true;
};

KOV_NO_INSTRUMENT int FindObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* where = static_cast<Placement*>(data);
  const bool mainProgram = where->first;
  where->first = false;
  const auto address = reinterpret_cast<std::uintptr_t>(where->address);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (address < start || address - start >= segment.p_memsz) continue;
    where->bias = info->dlpi_addr;
    where->path = mainProgram || info->dlpi_name == nullptr ? "" : info->dlpi_name;
    where->found = true;
    return 1;
  }
  return 0;
}

// Which symbols of a section a table keeps.
enum class Kept {
  // Functions, each covering its address and size: the object's own table.
  kFunctions,
  // The symbols dladdr would match at their start: every defined global one but thread-local
  // and absolute symbols, whose values are no addresses in the object.
  kExported,
};

// Symbols of one object file, sorted by address; those sharing one in the file's order.
struct SymbolTable {
  struct Symbol {
    std::uintptr_t value;
    std::uintptr_t size;
    std::size_t nameAt;
  };
  std::vector<Symbol> symbols;
  std::vector<char> names;

  // The symbol that covers offset.
  KOV_NO_INSTRUMENT const char* Find(std::uintptr_t offset) const {
    auto after = std::upper_bound(symbols.begin(), symbols.end(), offset,
                                  [](std::uintptr_t a, const Symbol& s)
                                      KOV_NO_INSTRUMENT { return a < s.value; });
    if (after == symbols.begin()) return nullptr;
    // Several symbols may share an address (aliases): the first that covers offset wins.
    const std::uintptr_t at = (after - 1)->value;
    for (auto s = after; s != symbols.begin() && (s - 1)->value == at; --s) {
      const Symbol& symbol = *(s - 1);
      if (offset == symbol.value || offset - symbol.value < symbol.size) {
        return names.data() + symbol.nameAt;
      }
    }
    return nullptr;
  }

  // The first symbol, in the file's order, that starts at offset: the one dladdr answers,
  // since the loader walks the symbols in that order and keeps the first of the nearest.
  KOV_NO_INSTRUMENT const char* StartingAt(std::uintptr_t offset) const {
    auto first = std::lower_bound(symbols.begin(), symbols.end(), offset,
                                  [](const Symbol& s, std::uintptr_t a)
                                      KOV_NO_INSTRUMENT { return s.value < a; });
    return first != symbols.end() && first->value == offset ? names.data() + first->nameAt
                                                            : nullptr;
  }
};

KOV_NO_INSTRUMENT bool ReadAt(std::FILE* file, std::uint64_t offset, void* into,
                              std::size_t bytes) {
  if (bytes == 0) return true;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(into, 1, bytes, file) == bytes;
}

template <typename Sym>
KOV_NO_INSTRUMENT bool Keeps(Kept kept, const Sym& symbol) {
  const unsigned kind = symbol.st_info & 0xf;
  const unsigned binding = symbol.st_info >> 4;
  if (symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0) return false;
  if (kept == Kept::kFunctions) return kind == STT_FUNC || kind == STT_GNU_IFUNC;
  // The loader's hash tables, which dladdr walks, leave local symbols out.
  return kind != STT_TLS && symbol.st_shndx != SHN_ABS && binding != STB_LOCAL;
}

// Fills table from the first section of kind wanted (SHT_SYMTAB or SHT_DYNSYM) of an ELF
// file of one class, with the symbols kept.
template <typename Ehdr, typename Shdr, typename Sym>
KOV_NO_INSTRUMENT bool ReadSymbols(std::FILE* file, unsigned wanted, Kept kept,
                                   SymbolTable& table) {
  Ehdr header;
  if (!ReadAt(file, 0, &header, sizeof header) || header.e_shentsize != sizeof(Shdr) ||
      header.e_shnum == 0) {
    return false;
  }
  std::vector<Shdr> sections(header.e_shnum);
  if (!ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr))) {
    return false;
  }
  for (const Shdr& section : sections) {
    if (section.sh_type != wanted || section.sh_entsize != sizeof(Sym) ||
        section.sh_link >= sections.size()) {
      continue;
    }
    const Shdr& strings = sections[section.sh_link];
    std::vector<Sym> symbols(section.sh_size / sizeof(Sym));
    table.names.resize(strings.sh_size + 1);
    if (!ReadAt(file, section.sh_offset, symbols.data(), symbols.size() * sizeof(Sym)) ||
        !ReadAt(file, strings.sh_offset, table.names.data(), strings.sh_size)) {
      table.names.clear();
      return false;
    }
    table.names.back() = '\0';
    for (const Sym& symbol : symbols) {
      if (!Keeps(kept, symbol) || symbol.st_name >= strings.sh_size) continue;
      table.symbols.push_back({static_cast<std::uintptr_t>(symbol.st_value),
                               static_cast<std::uintptr_t>(symbol.st_size), symbol.st_name});
    }
    std::stable_sort(table.symbols.begin(), table.symbols.end(),
                     [](const SymbolTable::Symbol& a, const SymbolTable::Symbol& b)
                         KOV_NO_INSTRUMENT { return a.value < b.value; });
    return true;
  }
  return false;
}

// What naming needs of one object file.
struct ObjectSymbols {
  bool read = false;     // whether the file could be opened as ELF
  SymbolTable exported;  // from .dynsym
  SymbolTable own;       // the functions of .symtab when the file keeps one, else of .dynsym
};

template <typename Ehdr, typename Shdr, typename Sym>
KOV_NO_INSTRUMENT void ReadObject(std::FILE* file, ObjectSymbols& object) {
  ReadSymbols<Ehdr, Shdr, Sym>(file, SHT_DYNSYM, Kept::kExported, object.exported);
  for (unsigned wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
    if (ReadSymbols<Ehdr, Shdr, Sym>(file, wanted, Kept::kFunctions, object.own)) break;
  }
}

// The symbols of an ELF file; empty and not read when the file cannot be read.
KOV_NO_INSTRUMENT std::unique_ptr<ObjectSymbols> LoadSymbols(const std::string& path) {
  auto object = std::make_unique<ObjectSymbols>();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return object;
  unsigned char ident[EI_NIDENT] = {};
  if (ReadAt(file, 0, ident, sizeof ident) && ident[EI_MAG0] == ELFMAG0 &&
      ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2 && ident[EI_MAG3] == ELFMAG3) {
    object->read = true;
    if (ident[EI_CLASS] == ELFCLASS64) {
      ReadObject<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, *object);
    } else {
      ReadObject<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, *object);
    }
  }
  std::fclose(file);
  return object;
}

// The objects read so far, by file and load bias (an object reloaded elsewhere is read
// anew). The lock is held only to find, read or search an object's tables: file reads and
// searches, which never call into the loader, so a thread that holds the loader's lock and
// waits here waits for a holder that cannot wait for the loader in turn.
struct TableCache {
  std::mutex lock;
  std::map<std::pair<std::string, std::uintptr_t>, std::unique_ptr<ObjectSymbols>> objects;
};

KOV_NO_INSTRUMENT TableCache& Tables() {
  static auto* cache = new TableCache();  // never destroyed: hooks may run during exit
  return *cache;
}

// The program's path, read once: it names every function of the program.
KOV_NO_INSTRUMENT const std::string& ProgramPath() {
  static const std::string* path = [] KOV_NO_INSTRUMENT {
    char text[4096];
    const ssize_t length = readlink(kOwnProgram, text, sizeof text - 1);
    return new std::string(length > 0 ? std::string(text, static_cast<std::size_t>(length))
                                      : kOwnProgram);  // never destroyed, as the cache
  }();
  return *path;
}

}  // namespace

FunctionName NameFunction(const void* address) {
  Placement where;
  where.address = address;
  dl_iterate_phdr(FindObject, &where);
  if (!where.found) {
    return {OffsetText(reinterpret_cast<std::uintptr_t>(address)), "?"};
  }
  FunctionName result{std::string(), BaseName(where.path.empty() ? ProgramPath() : where.path)};

  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) - where.bias;
  const std::string file = where.path.empty() ? kOwnProgram : where.path;
  std::string symbol;
  bool read = false;
  {
    TableCache& cache = Tables();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto& object = cache.objects[{file, where.bias}];
    if (!object) object = LoadSymbols(file);
    read = object->read;
    const char* found = object->exported.StartingAt(offset);
    if (found == nullptr) found = object->own.Find(offset);
    if (found != nullptr) symbol = found;
  }
  // A file that cannot be read (one deleted since it was loaded): the loader's own copy of
  // its dynamic symbols is what is left, searched symbol by symbol.
  Dl_info info;
  if (!read && dladdr(const_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr &&
      info.dli_saddr == address) {
    symbol = info.dli_sname;
  }
  result.name = symbol.empty() ? OffsetText(offset) : Demangled(symbol.c_str());
  return result;
}

void LockNames() { Tables().lock.lock(); }
void UnlockNames() { Tables().lock.unlock(); }

void OnFork(void (*prepare)(), void (*after)()) { pthread_atfork(prepare, after, after); }

}  // namespace detail
}  // namespace kov
