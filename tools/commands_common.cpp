// Pieces shared by the commands.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/commands.h"

namespace korvan_cli {

std::string single_input(const std::vector<std::string> &positional) {
    if (positional.empty()) throw usage_error("missing the input file");
    if (positional.size() > 1) throw usage_error("one input file only, got \"" + positional[1] + "\" too");
    return positional[0];
}

void report_written(const std::string &path, int width, int height, const std::string &what) {
    printf("wrote %s (%dx%d, %s)\n", path.c_str(), width, height, what.c_str());
}

}  // namespace korvan_cli
