// Camera raw development: a raw file to an RGB picture through the module's
// high-quality demosaic. Levels and white balance are applied to the raw
// samples (normalise); the demosaic applies the colour matrix and the other
// colour options in the same pass as its interpolation; the sRGB transfer
// curve follows, stripe by stripe, and the picture is turned as the file
// says.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "camera/camera_raw.h"
#include "camera/error.h"
#include "camera/file_io.h"
#include "camera/image.h"
#include "host/korvan_host.h"

namespace korvan_camera {

// Where a colour setting comes from.
enum class colour_source {
    camera,  // the file's own (as-shot white balance, camera-to-sRGB matrix)
    none,    // none at all (gains 1, no matrix)
    given,   // the values of the options
};

// The steps of a development and their settings.
struct develop_options {
    // White balance: gains on camera red, green, blue.
    colour_source white_balance = colour_source::camera;
    std::array<float, 3> gains{{1, 1, 1}};  // when given; finite, above 0
    // Where the gains are applied: false, to the raw samples before the
    // demosaic (its gradient corrections then see balanced colours); true,
    // by the demosaic with its colour matrix.
    bool gains_in_demosaic = false;
    // Camera colour to linear sRGB, row-major, applied after the gains.
    colour_source matrix = colour_source::camera;
    std::array<float, 9> camera_to_rgb{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // when given
    // The demosaic's colour options: contrast -2..2 (pivots about
    // mid-grey), brightness -1..1 (in units of full scale), saturation (1
    // unchanged), hue (in half-turns).
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    // true: the demosaic interpolates sRGB-encoded samples (fewer artefacts
    // at dark edges of saturated colours) and the matrix follows in linear
    // light; the colour options and gains_in_demosaic then do not apply.
    bool interpolate_srgb = false;
    bool linear = false;  // leave out the sRGB curve
    int depth = 8;        // 8 or 16 bits per output sample
    // Threads of every step; 0: one per CPU the process may use. A request
    // above korvan_host::thread_limit() is cut to it.
    unsigned threads = 0;
};

// Nothing, or an invalid_argument error that names what does not work.
status check_develop_options(const develop_options &options);

// Develops an open raw file (it is decoded and normalised on the way) into
// an RGB picture of options.depth bits, the demosaic taken from the
// module's slot 1. The value form of develop_raw.
result<image> develop(raw_file &file, const develop_options &options, const korvan_host::module &module);

// The same for the raw file at path ("-": standard input).
result<image> develop(const std::string &path, const develop_options &options,
                      const korvan_host::module &module, const io_options &io);

// develop, throwing failure on error.
image develop_raw(raw_file &file, const develop_options &options, const korvan_host::module &module);

}  // namespace korvan_camera
