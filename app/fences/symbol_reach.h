// Whether a library's calls of a function reach the executable's
// definition of it, read from the loaded objects themselves.
//
// A definition in the executable stands in for a library's own only where
// the library's uses of the name go through the dynamic linker: a
// relocation naming the symbol (a PLT slot for a call, a GOT entry for its
// address), which the linker fills with the first definition in the global
// lookup order, the executable's when it exports one. A library linked
// with -Bsymbolic-functions binds its calls of its own functions inside
// itself, with no relocation left to fill, and a definition elsewhere
// changes nothing. Without PAPPL, so tests run it on libraries of their own.
#ifndef QD_SYMBOL_REACH_H
#define QD_SYMBOL_REACH_H

#include <link.h>

// The loaded object (the executable or a shared library) whose segments
// hold pAddress, into pObject; false when none does. The record stays
// valid while the object stays loaded.
bool FindLoadedObject(const void* pAddress, dl_phdr_info* pObject);

// Whether the object's dynamic relocations (REL or RELA, the PLT's
// included) name the symbol pszName in a relocation of any type but none.
bool RelocationNames(const dl_phdr_info& object, const char* pszName);

// Whether the global lookup of pszName (the one the dynamic linker makes
// for a library's relocation) finds the definition in the object that
// holds pOwn.
bool GlobalLookupFinds(const char* pszName, const void* pOwn);

enum class Reach {
    kReached,       // the caller's uses go through the lookup, which finds ours
    kBoundInside,   // the caller has no relocation naming it
    kNotFoundFirst  // the global lookup finds another definition, or none
};

// How the uses of pszName in the object pCaller (null: only the object that
// holds pOwn uses it) reach the definition in the object that holds pOwn.
Reach ReachOf(const dl_phdr_info* pCaller, const char* pszName, const void* pOwn);

#endif
