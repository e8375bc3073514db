// The program's commands. Each takes the words after its name, returns the
// exit code and throws cli_error on failure.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/frames/frames.h"
#include "camera/pictures/picture_io.h"
#include "tools/cli_options.h"

namespace korvan_cli {

using korvan_camera::file_format;
using korvan_camera::frame;
using korvan_camera::image;

using arg_list = std::vector<std::string>;

struct command {
    const char *name;
    const char *summary;
    std::string (*usage)();  // full help text of the command
    int (*run)(const arg_list &args);
};

int run_yuv2rgb(const arg_list &args);
int run_demosaic(const arg_list &args);
int run_mosaic(const arg_list &args);
int run_demo(const arg_list &args);
int run_develop(const arg_list &args);
int run_filter(const arg_list &args);

extern const char yuv2rgb_usage[];
extern const char demosaic_usage[];
extern const char mosaic_usage[];
extern const char demo_usage[];
std::string develop_usage();  // made from the settings table
extern const char filter_usage[];
// A fixed help text as a command's usage.
template <const char *Text>
std::string fixed_usage() {
    return Text;
}

// What the options of every command set for the whole run.
struct run_options {
    korvan_camera::io_options io;  // --force, --max-megapixels, --png-compression
    unsigned threads = 0;          // --threads; 0: one per core
};

// Parses a command's words with its own options and the options every
// command takes (--force, --max-megapixels, --png-compression, --threads),
// and sets run from the latter.
parsed_args parse_command_args(const arg_list &args, std::vector<option_def> specs, run_options &run);

// Help text of the options of parse_command_args, printed after every
// command's own.
extern const char common_options_usage[];

// The options of a command that converts each input file into one output
// (see run_conversions), to add to its own, and their help text for its
// usage.
std::vector<option_def> with_conversion_options(std::vector<option_def> specs);
#define KORVAN_CONVERSION_OPTIONS_USAGE                                            \
    "  -o, --output FILE  the file to write; its extension gives the format:\n"    \
    "                     .png, .tif/.tiff, .jpg/.jpeg (8-bit pictures), or\n"    \
    "                     .raw/.yuv (samples interleaved, 16-bit little-endian);\n" \
    "                     \"-\" is standard output\n"                             \
    "  --out-dir DIR      several INPUTs: write each to DIR under its own name\n"  \
    "                     with the output format's extension\n"                    \
    "  --output-format F  png, tiff, jpeg or raw, whatever the output's name\n"    \
    "                     (default for --out-dir: png)\n"                        \
    "  --skip-existing    leave inputs whose output is there already\n"         \
    "  --quiet            print nothing but errors\n"                             \
    "  --json FILE        write a summary: each input, its output, written,\n"  \
    "                     skipped or failed (and why), seconds; \"-\" standard\n" \
    "                     output. A batch reports each file's time anyway\n"

// One input and the output it is converted to.
struct conversion {
    std::string input;
    std::string output;
    file_format format;
};

// Runs convert for the one INPUT and -o OUTPUT, or, with --out-dir, for
// each INPUT in turn into DIR (names from the inputs' names, extension
// from the format). given is the output format asked for ("" when none:
// the output's extension, PNG in a batch).
// A batch shows its progress on standard error, a line with the time of
// each file and one with the total. A failing file of a batch is reported
// and the others are still converted; the result is the exit code of the
// first failure, or exit_ok. Bad command lines and a module that cannot be
// loaded end the batch. --skip-existing leaves inputs whose output exists
// (as any kind of entry), --quiet keeps all but errors off the terminal,
// --json FILE writes what became of each input.
int run_conversions(const parsed_args &a, const std::string &given,
                    const std::function<void(const conversion &)> &convert);

// The single input file of a conversion command.
std::string single_input(const std::vector<std::string> &positional);

// Reads a tightly packed raw frame (see packed_size); a file of another
// length is an input error that names what the size needs, e.g. "a 16x4
// frame of three 8-bit planes".
frame read_packed_frame(const std::string &path, uint32_t fourcc, frame_size size,
                        const std::string &what, const korvan_camera::io_options &io);

// A planar YUV frame ("YU8p" or "YUGp") as an RGB picture through the
// module's slot 6: 8-bit frames via "BGR3", 16-bit ones via "RGB6" (a
// 16-bit picture), on `threads` threads.
image rgb_picture_of_yuv(const frame &yuv, unsigned threads);

// Prints "wrote PATH (WxH, what)", on standard error when the output went
// to standard output.
void report_written(const std::string &path, int width, int height, const std::string &what);

// text as it may reach a terminal: control characters (but newline and
// tab) and bytes that are not UTF-8 written as \xNN, so that a file name or
// a camera's model cannot clear the screen or move the cursor. Every
// message and "wrote" line goes through it.
std::string printable(const std::string &text);

// Prints "korvan-filter: warning: what" on standard error, clear of a
// batch's progress bar.
void warn(const std::string &what);

}  // namespace korvan_cli
