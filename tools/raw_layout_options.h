// The command-line options that name a raw layout.
#pragma once

#include <vector>

#include "camera/raw_layout.h"
#include "tools/cli_options.h"

namespace korvan_cli {

using korvan_camera::raw_layout;

// The layout named by --raw-format, --bits, --black and --white (default:
// u8, no levels). Inconsistent values are usage errors.
raw_layout raw_layout_of(const parsed_args &a);

// The option definitions and help lines of raw_layout_of.
const std::vector<option_def> &raw_layout_options();
#define KORVAN_RAW_LAYOUT_USAGE                                                    \
    "  --raw-format F     layout of a raw INPUT: u8 (default), u16le, u16be\n"     \
    "                     (16-bit containers), packed10, packed12 (MIPI CSI-2\n"   \
    "                     RAW10: 4 samples in 5 bytes; RAW12: 2 in 3)\n"           \
    "  --bits N           significant bits in u16le/u16be samples: 10, 12, 14\n"   \
    "                     or 16 (default 16)\n"                                   \
    "  --black N          sample value of black (default 0)\n"                    \
    "  --white N          sample value of white (default 2^bits - 1); samples\n"   \
    "                     are scaled from black..white to the full range\n"

}  // namespace korvan_cli
