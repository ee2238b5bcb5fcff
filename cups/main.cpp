// Entry of qdpwg-wrapper.

#include "wrapper.h"

int main(int argc, char** argv) { return RunWrapper(argc, argv); }
