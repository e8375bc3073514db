// The command-line options that name a raw layout.
#pragma once

#include <vector>

#include "camera/frames/raw_layout.h"
#include "tools/cli_options.h"

namespace korvan_cli {

using korvan_camera::raw_layout;

// The layout named by --raw-format, --bits, --black and --white (default:
// u8, no levels). Inconsistent values are usage errors.
raw_layout raw_layout_of(const parsed_args &a);

// Where the frame lies in a raw INPUT of width x height samples: --stride
// (bytes from one row to the next, 0 for rows without padding), --offset
// (bytes before the first frame) and --frame (which frame of a file of
// several, from 0).
korvan_camera::raw_geometry raw_geometry_of(const parsed_args &a, int32_t width, int32_t height);

// Whether any of --stride, --offset, --frame is given.
bool has_raw_geometry(const parsed_args &a);

// The option definitions and help lines of raw_layout_of and raw_geometry_of.
const std::vector<option_def> &raw_layout_options();
#define KORVAN_RAW_LAYOUT_USAGE                                                    \
    "  --raw-format F     layout of a raw INPUT: u8 (default), u16le, u16be\n"     \
    "                     (16-bit containers), packed10 or raw10, packed12 or\n"  \
    "                     raw12 (MIPI CSI-2 RAW10: 4 samples in 5 bytes; RAW12:\n" \
    "                     2 in 3)\n"                                               \
    "  --bits N           significant bits in u16le/u16be samples: 10, 12, 14\n"   \
    "                     or 16 (default 16)\n"                                   \
    "  --black N          sample value of black (default 0)\n"                    \
    "  --white N          sample value of white (default 2^bits - 1); samples\n"   \
    "                     are scaled from black..white to the full range\n"      \
    "  --stride N         bytes from one row to the next (rows padded as CSI-2\n" \
    "                     receivers write them; default: no padding)\n"          \
    "  --offset N         bytes before the first frame (a header; default 0)\n"  \
    "  --frame N          the frame to take of a file of several, from 0\n"

}  // namespace korvan_cli
