// The program's commands. Each takes the words after its name, returns the
// exit code and throws cli_error on failure.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/cli_options.h"
#include "tools/frames.h"

namespace korvan_cli {

using arg_list = std::vector<std::string>;

struct command {
    const char *name;
    const char *summary;
    const char *usage;  // full help text of the command
    int (*run)(const arg_list &args);
};

int run_yuv2rgb(const arg_list &args);
int run_demosaic(const arg_list &args);
int run_mosaic(const arg_list &args);
int run_demo(const arg_list &args);
int run_develop(const arg_list &args);

extern const char yuv2rgb_usage[];
extern const char demosaic_usage[];
extern const char mosaic_usage[];
extern const char demo_usage[];
extern const char develop_usage[];

// Parses a command's words with its own options and the options every
// command that reads or writes files takes (--force, --max-megapixels),
// and applies the latter to the run's io_settings.
parsed_args parse_command_args(const arg_list &args, std::vector<option_def> specs);

// Help text of the options of parse_command_args.
extern const char common_options_usage[];

// The single input file of a conversion command.
std::string single_input(const std::vector<std::string> &positional);

// Reads a tightly packed raw frame (see packed_size); a file of another
// length is an input error that names what the size needs, e.g. "a 16x4
// frame of three 8-bit planes".
frame read_packed_frame(const std::string &path, uint32_t fourcc, frame_size size,
                        const std::string &what);

// Prints "wrote PATH (WxH, what)", on standard error when the output went
// to standard output.
void report_written(const std::string &path, int width, int height, const std::string &what);

}  // namespace korvan_cli
