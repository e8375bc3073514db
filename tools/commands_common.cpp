// Pieces shared by the commands.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/commands.h"
#include "tools/file_io.h"

namespace korvan_cli {

std::string single_input(const std::vector<std::string> &positional) {
    if (positional.empty()) throw usage_error("missing the input file");
    if (positional.size() > 1) throw usage_error("one input file only, got \"" + positional[1] + "\" too");
    return positional[0];
}

frame read_packed_frame(const std::string &path, uint32_t fourcc, frame_size size,
                        const std::string &what) {
    const std::vector<uint8_t> bytes = read_file(path);
    const uint64_t expected = packed_size(fourcc, size.width, size.height);
    if (bytes.size() != expected)
        throw io_error(path + " has " + std::to_string(bytes.size()) + " bytes; a " +
                       std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                       what + " needs " + std::to_string(expected));
    return frame_from_packed(bytes, fourcc, size.width, size.height);
}

void report_written(const std::string &path, int width, int height, const std::string &what) {
    printf("wrote %s (%dx%d, %s)\n", path.c_str(), width, height, what.c_str());
}

}  // namespace korvan_cli
