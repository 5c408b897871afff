#pragma once

// The command line's help text.

#include <cstdio>

namespace nox::ctl {

/// Writes the help text (`--help`, and `help` at the prompt) to `out`.
void printUsage(FILE *out);

}  // namespace nox::ctl
