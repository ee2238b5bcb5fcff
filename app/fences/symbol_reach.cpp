// Reading a loaded object's dynamic relocations (see symbol_reach.h).

#include "symbol_reach.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstring>

namespace {

#if __ELF_NATIVE_CLASS == 64
// Reads the ELF tables the dynamic linker keeps in memory to tell whether one object's uses of a
// function can land on a given definition. ReachOf joins two tests: RelocationNames walks the
// caller's relocation tables, which ReadDynamic locates through the PT_DYNAMIC segment, and
// GlobalLookupFinds asks dlsym and compares the objects that own the two addresses.
// FindLoadedObject turns an address into its object by searching the loaded segments. No result is
// cached, so an answer holds for the objects loaded at the time of the call.
size_t SymbolOf(ElfW(Xword) info) { return static_cast<size_t>(ELF64_R_SYM(info)); }
uint32_t TypeOf(ElfW(Xword) info) { return static_cast<uint32_t>(ELF64_R_TYPE(info)); }
#else
// The 32-bit format packs both values into one word, the type in the low 8 bits: 0x507 is symbol
// 5, type 7.
size_t SymbolOf(ElfW(Word) info) { return static_cast<size_t>(ELF32_R_SYM(info)); }
uint32_t TypeOf(ElfW(Word) info) { return static_cast<uint32_t>(ELF32_R_TYPE(info)); }
#endif

// Type 0 is "none" (R_X86_64_NONE, R_386_NONE, ...) on every machine.
constexpr uint32_t kNoRelocation = 0;

struct RelocationTable {
    ElfW(Addr) address = 0;
    size_t bytes = 0;
    size_t entrySize = 0;
};

// A table whose tags are absent keeps address 0, which TableNames takes as holding no entries.
struct DynamicTables {
    const ElfW(Sym) * pSymbols = nullptr;
    const char* pszStrings = nullptr;
    size_t stringsSize = 0;
    RelocationTable rela, rel, plt;
    bool pltRela = false;
};

// An address from the dynamic section in memory. glibc has already added
// the load address to the tables' entries of a loaded object, except where
// the section is read-only; other loaders leave them as linked. An object's
// own addresses lie above its load address once it is added.
ElfW(Addr) InMemory(ElfW(Addr) base, ElfW(Addr) value) {
    // With base 0x7f0000000000, a linked value 0x3c8 becomes 0x7f00000003c8, and that sum passed
    // in again comes back unchanged. With base 0 the value is returned as it is.
    return value < base ? base + value : value;
}

bool ReadDynamic(const dl_phdr_info& object, DynamicTables* pTables) {
    const ElfW(Dyn)* pDynamic = nullptr;
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i)
        if (object.dlpi_phdr[i].p_type == PT_DYNAMIC)
            pDynamic =
                reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + object.dlpi_phdr[i].p_vaddr);
    if (!pDynamic) return false;
    const ElfW(Addr) base = object.dlpi_addr;
    for (; pDynamic->d_tag != DT_NULL; ++pDynamic) {
        const ElfW(Addr) pointer = pDynamic->d_un.d_ptr;
        // d_ptr and d_val share a union, so both are read here and the tag decides which one has
        // meaning.
        const size_t value = static_cast<size_t>(pDynamic->d_un.d_val);
        switch (pDynamic->d_tag) {
        case DT_SYMTAB:
            pTables->pSymbols = reinterpret_cast<const ElfW(Sym)*>(InMemory(base, pointer));
            break;
        case DT_STRTAB:
            pTables->pszStrings = reinterpret_cast<const char*>(InMemory(base, pointer));
            break;
        case DT_STRSZ:
            pTables->stringsSize = value;
            break;
        case DT_RELA:
            pTables->rela.address = InMemory(base, pointer);
            break;
        case DT_RELASZ:
            pTables->rela.bytes = value;
            break;
        case DT_RELAENT:
            pTables->rela.entrySize = value;
            break;
        case DT_REL:
            pTables->rel.address = InMemory(base, pointer);
            break;
        case DT_RELSZ:
            pTables->rel.bytes = value;
            break;
        case DT_RELENT:
            pTables->rel.entrySize = value;
            break;
        case DT_JMPREL:
            pTables->plt.address = InMemory(base, pointer);
            break;
        case DT_PLTRELSZ:
            pTables->plt.bytes = value;
            break;
        case DT_PLTREL:
            pTables->pltRela = value == DT_RELA;
            break;
        default:
            break;
        }
    }
    // Relocations refer to names through these two tables, so without either no name can be
    // compared.
    return pTables->pSymbols && pTables->pszStrings;
}

// Whether one table of Rel (ElfW(Rel) or ElfW(Rela)) entries names pszName.
template <typename Rel>
bool TableNames(const RelocationTable& table, const DynamicTables& tables, const char* pszName) {
    // The PLT table has no entry-size tag of its own, so its entrySize stays 0 and the size of Rel
    // is used.
    const size_t step = table.entrySize != 0 ? table.entrySize : sizeof(Rel);
    if (table.address == 0 || step < sizeof(Rel)) return false;
    // Only whole entries are read: 60 bytes of 24-byte entries give offsets 0 and 24, since 48 +
    // 24 passes the end.
    for (size_t offset = 0; offset + sizeof(Rel) <= table.bytes; offset += step) {
        const Rel* pEntry = reinterpret_cast<const Rel*>(table.address + offset);
        const size_t symbol = SymbolOf(pEntry->r_info);
        // Symbol 0 is ELF's undefined entry, used by relocations that need only the load address,
        // so it names nothing.
        if (symbol == 0 || TypeOf(pEntry->r_info) == kNoRelocation) continue;
        const size_t nameAt = tables.pSymbols[symbol].st_name;
        // The offset is checked before the string is touched; a missing DT_STRSZ leaves the size 0
        // and nothing matches.
        if (nameAt < tables.stringsSize && strcmp(tables.pszStrings + nameAt, pszName) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool FindLoadedObject(const void* pAddress, dl_phdr_info* pObject) {
    struct Search {
        ElfW(Addr) address;
        dl_phdr_info* pFound;
        bool found;
    } search{reinterpret_cast<ElfW(Addr)>(pAddress), pObject, false};
    // The callback is handed to a C function and cannot capture, so its state travels through the
    // data pointer. Returning 1 ends the walk at the first match.
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void* data) {
            Search* pSearch = static_cast<Search*>(data);
            for (ElfW(Half) i = 0; i < pInfo->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = pInfo->dlpi_phdr[i];
                const ElfW(Addr) start = pInfo->dlpi_addr + segment.p_vaddr;
                // The lower bound is tested first so that the subtraction cannot wrap. A segment
                // at 0x1000 of size 0x200 holds 0x11ff but not 0x1200.
                if (segment.p_type == PT_LOAD && pSearch->address >= start &&
                    pSearch->address - start < segment.p_memsz) {
                    *pSearch->pFound = *pInfo;
                    pSearch->found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

bool RelocationNames(const dl_phdr_info& object, const char* pszName) {
    DynamicTables tables;
    if (!ReadDynamic(object, &tables)) return false;
    // PLT entries come in either format, and reading them with the wrong entry type would misplace
    // every field after the first entry.
    return TableNames<ElfW(Rela)>(tables.rela, tables, pszName) ||
           TableNames<ElfW(Rel)>(tables.rel, tables, pszName) ||
           (tables.pltRela ? TableNames<ElfW(Rela)>(tables.plt, tables, pszName)
                           : TableNames<ElfW(Rel)>(tables.plt, tables, pszName));
}

bool GlobalLookupFinds(const char* pszName, const void* pOwn) {
    const void* pFound = dlsym(RTLD_DEFAULT, pszName);
    dl_phdr_info found, own;
    // Load address and program headers must both agree for the two records to count as one object.
    return pFound && FindLoadedObject(pFound, &found) && FindLoadedObject(pOwn, &own) &&
           found.dlpi_addr == own.dlpi_addr && found.dlpi_phdr == own.dlpi_phdr;
}

Reach ReachOf(const dl_phdr_info* pCaller, const char* pszName, const void* pOwn) {
    // This test comes first, so a caller without a relocation is reported as bound inside even if
    // the lookup would fail too. An object whose tables cannot be read gives the same answer.
    if (pCaller && !RelocationNames(*pCaller, pszName)) return Reach::kBoundInside;
    return GlobalLookupFinds(pszName, pOwn) ? Reach::kReached : Reach::kNotFoundFirst;
}
