// Function names on ELF systems: the dynamic symbol found by dladdr, else the object's own
// symbol table (.symtab, which also lists static functions), read once per object.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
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

// The function symbols of one object file, sorted by address.
struct SymbolTable {
  struct Symbol {
    std::uintptr_t value;
    std::uintptr_t size;
    std::size_t nameAt;
  };
  std::vector<Symbol> symbols;
  std::vector<char> names;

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
};

KOV_NO_INSTRUMENT bool ReadAt(std::FILE* file, std::uint64_t offset, void* into,
                              std::size_t bytes) {
  if (bytes == 0) return true;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(into, 1, bytes, file) == bytes;
}

// Fills table from the first section of kind wanted (SHT_SYMTAB or SHT_DYNSYM) of an ELF
// file of one class.
template <typename Ehdr, typename Shdr, typename Sym>
KOV_NO_INSTRUMENT bool ReadSymbols(std::FILE* file, unsigned wanted, SymbolTable& table) {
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
      const unsigned kind = symbol.st_info & 0xf;
      if ((kind != STT_FUNC && kind != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
          symbol.st_value == 0 || symbol.st_name >= strings.sh_size) {
        continue;
      }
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

// The symbol table of an ELF file: .symtab when the file keeps one, else .dynsym; empty
// when the file cannot be read.
KOV_NO_INSTRUMENT std::unique_ptr<SymbolTable> LoadSymbols(const std::string& path) {
  auto table = std::make_unique<SymbolTable>();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return table;
  unsigned char ident[EI_NIDENT] = {};
  if (ReadAt(file, 0, ident, sizeof ident) && ident[EI_MAG0] == ELFMAG0 &&
      ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2 && ident[EI_MAG3] == ELFMAG3) {
    for (unsigned wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
      const bool read = ident[EI_CLASS] == ELFCLASS64
                            ? ReadSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, wanted, *table)
                            : ReadSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, wanted, *table);
      if (read) break;
    }
  }
  std::fclose(file);
  return table;
}

// The tables read so far, by file and load bias (an object reloaded elsewhere is read anew).
struct TableCache {
  std::mutex lock;
  std::map<std::pair<std::string, std::uintptr_t>, std::unique_ptr<SymbolTable>> tables;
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

  Dl_info info;
  if (dladdr(const_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr &&
      info.dli_saddr == address) {
    result.name = Demangled(info.dli_sname);
    return result;
  }

  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) - where.bias;
  std::string symbol;
  {
    TableCache& cache = Tables();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto& table = cache.tables[{where.path.empty() ? kOwnProgram : where.path, where.bias}];
    if (!table) table = LoadSymbols(where.path.empty() ? kOwnProgram : where.path);
    if (const char* found = table->Find(offset)) symbol = found;
  }
  result.name = symbol.empty() ? OffsetText(offset) : Demangled(symbol.c_str());
  return result;
}

}  // namespace detail
}  // namespace kov
