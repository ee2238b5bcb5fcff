// The fences' start-up check on two builds of one small library: the plain
// build's calls reach this program's ProbeTarget, and the check says so;
// the build linked with -Bsymbolic-functions keeps its own, and the check
// says that its calls are bound inside it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fences/symbol_reach.h"

// This program's definitions, exported (the test links with -rdynamic), as
// the Printer Application's takeovers are.
extern "C" int ProbeTarget() { return 2; }
extern "C" int ProbeAddressed() { return 2; }

namespace {

constexpr int kLibraryProbe = 1;
constexpr int kProgramProbe = 2;

// Marks this program.
const char kProgramMark = 0;

using ProbeFn = int (*)();
using AddressFn = ProbeFn (*)();

struct ProbeCase {
    const char* pszName;
    const char* pszPath;
    bool throughSymbolTable;
};

void PrintTo(const ProbeCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class SymbolReach : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(SymbolReach, TheCheckSaysWhetherTheLibrarysCallsReachTheProgramsDefinition) {
    const ProbeCase& probe = GetParam();
    void* pHandle = dlopen(probe.pszPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pHandle, nullptr) << dlerror();
    void* pCaller = dlsym(pHandle, "ProbeCaller");
    void* pAddress = dlsym(pHandle, "ProbeAddress");
    ASSERT_NE(pCaller, nullptr);
    ASSERT_NE(pAddress, nullptr);

    dl_phdr_info library;
    ASSERT_TRUE(FindLoadedObject(pCaller, &library));
    EXPECT_EQ(std::string(library.dlpi_name), probe.pszPath);
    for (const char* pszName : {"ProbeTarget", "ProbeAddressed"}) {
        EXPECT_EQ(RelocationNames(library, pszName), probe.throughSymbolTable) << pszName;
        EXPECT_EQ(ReachOf(&library, pszName, &kProgramMark),
                  probe.throughSymbolTable ? Reach::kReached : Reach::kBoundInside)
            << pszName;
    }
    // Defined in the library and used by no other function of it.
    EXPECT_FALSE(RelocationNames(library, "ProbeCaller"));

    // What the check says is what the library's calls do.
    EXPECT_EQ(reinterpret_cast<ProbeFn>(pCaller)(),
              probe.throughSymbolTable ? kProgramProbe : kLibraryProbe);
    EXPECT_EQ(reinterpret_cast<AddressFn>(pAddress)() == &ProbeAddressed, probe.throughSymbolTable);
    EXPECT_EQ(dlclose(pHandle), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, SymbolReach,
    ::testing::Values(ProbeCase{"Plain", QD_PROBE_PLAIN, true},
                      ProbeCase{"BsymbolicFunctions", QD_PROBE_SYMBOLIC, false}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.pszName; });

TEST(SymbolReach, ANameTheGlobalLookupFindsElsewhereIsNotReached) {
    EXPECT_TRUE(GlobalLookupFinds("ProbeTarget", &kProgramMark));
    EXPECT_EQ(ReachOf(nullptr, "ProbeTarget", &kProgramMark), Reach::kReached);
    // Defined by the C library, not by this program.
    EXPECT_EQ(ReachOf(nullptr, "dlopen", &kProgramMark), Reach::kNotFoundFirst);
    EXPECT_EQ(ReachOf(nullptr, "NoSuchFunctionAnywhere", &kProgramMark), Reach::kNotFoundFirst);
}

}  // namespace
