// Command-line parsing: options of a command, their values and the
// conversions of the values the commands take (sizes, FourCCs, matrices).
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace korvan_cli {

struct option_def {
    const char *name;  // long name without the leading "--"
    bool takes_value;
    char short_name = 0;  // e.g. 'o' for -o; 0 for none
};

struct parsed_args {
    std::map<std::string, std::string> values;  // option name -> value ("" for flags)
    std::vector<std::string> positional;

    bool has(const std::string &name) const { return values.count(name) != 0; }
    // The value of an option, or fallback when it was not given.
    std::string get(const std::string &name, const std::string &fallback = "") const;
    // The value of an option that must be given.
    std::string require(const std::string &name) const;
};

// Parses args (the words after the command name). "--name value",
// "--name=value" and "-o value" are accepted; "--" ends the options.
// Unknown options, missing values and repeated options are usage errors.
parsed_args parse_args(const std::vector<std::string> &args, const std::vector<option_def> &specs);

struct frame_size {
    int32_t width;
    int32_t height;
};

// "WxH" with positive decimal sizes, e.g. "1920x1080".
frame_size parse_size(const std::string &text);

// A decimal integer in [lo, hi], without blanks; what names the value in
// error messages.
long parse_int(const std::string &text, long lo, long hi, const std::string &what);

// A finite decimal number, e.g. "-0.25"; what names the value in error
// messages.
float parse_float(const std::string &text, const std::string &what);

// n comma-separated finite numbers, e.g. "1.9,1,1.4"; option names them in
// error messages.
template <size_t n>
std::array<float, n> parse_floats(const std::string &text, const std::string &option);

// Nine comma-separated int16 values, e.g. "64,0,0,0,64,0,0,0,64".
std::array<int16_t, 9> parse_matrix(const std::string &text);

// Returns text when it is one of choices, else a usage error naming them.
std::string parse_choice(const std::string &text, const std::vector<std::string> &choices,
                         const std::string &what);

// The name of names closest to word when it is near enough to be a typing
// slip ("demosiac" -> "demosaic"), else "".
std::string closest_name(const std::string &word, const std::vector<std::string> &names);

// The colour order (see bayer_phase_named) named by a --pattern value;
// anything but a colour order is a usage error.
int bayer_phase_from_name(const std::string &name);

// The 32-bit code of a four-character name ("BGR3" -> 0x33524742).
uint32_t fourcc_of(const std::string &name);
std::string fourcc_name(uint32_t code);

}  // namespace korvan_cli
