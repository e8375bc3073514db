// Errors of the korvan-filter program and the exit code each one ends with.
#pragma once

#include "camera/error.h"

namespace korvan_cli {

// What each exit code means: the one description of them, printed by the
// program's help (and copied into the README, which a test compares).
struct exit_code_meaning {
    exit_code code;
    const char *meaning;
};
inline constexpr exit_code_meaning exit_code_table[] = {
    {exit_ok, "done"},
    {exit_failure, "an input could not be read or an output not written (no partial file is left)"},
    {exit_usage, "bad command line"},
    {exit_unsupported, "the module does not offer the conversion"},
    {exit_no_module, "the module could not be loaded"},
};

}  // namespace korvan_cli
