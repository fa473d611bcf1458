#pragma once
// The process's command line. Stands in for GetCommandLineW with
// CommandLineToArgvW, which any code can ask at any time; here only main
// receives the arguments, so it hands them over first thing.
#include <span>

namespace platform {

// Keeps the pointers (they live as long as the process); nothing is copied.
void set_process_args(int argc, char** argv);

// Argument zero (the program as started) first; empty before
// set_process_args. The texts are the operating system's bytes.
std::span<char* const> process_args();

// main's own vector as the kernel laid it out: the arguments, a null
// pointer, then the environment it started with and the auxiliary vector.
// Null before set_process_args.
char** process_arg_block();

}  // namespace platform
