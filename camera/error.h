// Errors of the camera library and of the programs above it, with the exit
// code a program ends with for each.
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
