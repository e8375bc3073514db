// Errors of the korvan-filter program and the exit code each one ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace korvan_cli {

enum exit_code : int {
    exit_ok = 0,
    exit_failure = 1,
    exit_usage = 2,
    exit_unsupported = 3,
    exit_no_module = 4,
};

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

// Thrown by every part of the program; main prints the message and exits
// with the code.
struct cli_error : std::runtime_error {
    cli_error(exit_code code, const std::string &message)
        : std::runtime_error(message), code(code) {}
    exit_code code;
};

inline cli_error usage_error(const std::string &message) { return {exit_usage, message}; }
inline cli_error io_error(const std::string &message) { return {exit_failure, message}; }

}  // namespace korvan_cli
