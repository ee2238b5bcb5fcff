// A small library built twice for the test of the fences' start-up check
// (symbol_reach_test.cpp): ProbeCaller calls ProbeTarget (a PLT slot) and
// ProbeAddress takes the address of ProbeAddressed (a GOT entry), as PAPPL
// calls most functions the Printer Application takes over and takes the
// address of its job thread function. Built plain, both uses go through the
// symbol table; built with -Bsymbolic-functions, both are bound inside the
// library.

extern "C" {

// Kept out of line, so the call stays a call to the symbol.
__attribute__((noinline)) int ProbeTarget() { return 1; }

int ProbeCaller() { return ProbeTarget(); }

int ProbeAddressed() { return 1; }

using ProbeFn = int (*)();
ProbeFn ProbeAddress() { return &ProbeAddressed; }
}
