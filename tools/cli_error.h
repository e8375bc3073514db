// Errors of the korvan-filter program and the exit code each one ends with.
#pragma once

#include <string>

#include "camera/files/error.h"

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

// Thrown by the program's own parts; main prints the message of any
// korvan_camera::failure and exits with exit_code_of it.
struct cli_error : korvan_camera::failure {
    cli_error(exit_code code, const std::string &message)
        : korvan_camera::failure(kind_of(code), message), code(code) {}
    exit_code code;

private:
    static korvan_camera::error_kind kind_of(exit_code code) {
        return code == exit_usage         ? korvan_camera::error_kind::invalid_argument
               : code == exit_unsupported ? korvan_camera::error_kind::refused
                                          : korvan_camera::error_kind::read_failed;
    }
};

inline cli_error usage_error(const std::string &message) { return {exit_usage, message}; }
inline cli_error io_error(const std::string &message) { return {exit_failure, message}; }

// The exit code of a failure: a cli_error's own; for the camera library's,
// a bad option value is a bad command line, a conversion the module
// refused is unsupported, anything else a failed input or output.
inline exit_code exit_code_of(const korvan_camera::failure &f) {
    if (const cli_error *e = dynamic_cast<const cli_error *>(&f)) return e->code;
    switch (f.kind) {
        case korvan_camera::error_kind::invalid_argument: return exit_usage;
        case korvan_camera::error_kind::refused: return exit_unsupported;
        default: return exit_failure;
    }
}

}  // namespace korvan_cli
