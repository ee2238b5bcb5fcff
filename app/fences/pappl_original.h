// The fences of this folder take over functions of
// PAPPL (or of the C library) by defining them in the executable; this finds
// the original behind such a definition. Every function taken over has its
// row in takeovers.cpp, which checks at start that PAPPL's calls reach it.
#ifndef QD_PAPPL_ORIGINAL_H
#define QD_PAPPL_ORIGINAL_H

#include <dlfcn.h>

// The next definition of the function named pszName after the executable's
// own, or null where there is none.
template <typename Fn>
Fn Original(const char* pszName) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

#endif
