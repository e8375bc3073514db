// Pieces shared by the commands.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/commands.h"
#include "tools/file_io.h"

namespace korvan_cli {

const char common_options_usage[] =
    "  --force            replace an output file even when it is read-only\n"
    "  --max-megapixels N refuse inputs of more than N million pixels before\n"
    "                     reading their pixels (default 1000)\n";

parsed_args parse_command_args(const arg_list &args, std::vector<option_def> specs) {
    specs.push_back({"force", false});
    specs.push_back({"max-megapixels", true});
    const parsed_args a = parse_args(args, specs);
    settings().force = a.has("force");
    if (a.has("max-megapixels"))
        settings().max_pixels =
            uint64_t(parse_int(a.get("max-megapixels"), 1, 1000000, "--max-megapixels")) * 1000000u;
    return a;
}

std::string single_input(const std::vector<std::string> &positional) {
    if (positional.empty()) throw usage_error("missing the input file");
    if (positional.size() > 1) throw usage_error("one input file only, got \"" + positional[1] + "\" too");
    note_input(positional[0]);
    return positional[0];
}

frame read_packed_frame(const std::string &path, uint32_t fourcc, frame_size size,
                        const std::string &what) {
    const std::string frame_what =
        "a " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " + what;
    check_input_pixels(frame_what, size.width, size.height);
    const std::vector<uint8_t> bytes =
        read_exact(path, packed_size(fourcc, size.width, size.height), frame_what);
    return frame_from_packed(bytes, fourcc, size.width, size.height);
}

void report_written(const std::string &path, int width, int height, const std::string &what) {
    fprintf(path == "-" ? stderr : stdout, "wrote %s (%dx%d, %s)\n", output_name(path).c_str(),
            width, height, what.c_str());
}

}  // namespace korvan_cli
