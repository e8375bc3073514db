// Camera raw files (DNG and the makers' raw formats) read through LibRaw:
// the Bayer samples of the visible area, normalised to the full 16-bit
// range, with the colour order as a 16-bit Bayer FourCC, and the colour
// data the file carries (as-shot white balance, camera-to-sRGB matrix).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "camera/file_io.h"
#include "camera/frames.h"

namespace korvan_camera {

struct camera_raw {
    // One plane of unsigned 16-bit samples, FourCC "BG16", "GB16", "BA16"
    // or "RG16". Each sample is (raw - black) * 65535 * gain / (white -
    // black), rounded to nearest and saturated to 0..65535, with the black
    // level of its own site of the pattern and the gain of its colour
    // (mosaic_gains).
    // Its samples are normalised in place in the reader's own buffer, which
    // holder keeps alive.
    frame mosaic;
    std::shared_ptr<void> holder;
    std::array<float, 3> mosaic_gains{{1, 1, 1}};
    // Where the frame lies in the file's visible area: a visible area that
    // starts on an odd sensor row or column loses that row or column, so
    // that row 0 and column 0 of the frame are even sensor lines and the
    // frame keeps the sensor's colour order; an odd last row or column is
    // dropped too (the demosaic takes even sizes).
    int32_t visible_width = 0;
    int32_t visible_height = 0;
    int32_t crop_top = 0;
    int32_t crop_left = 0;
    // As-shot white balance as gains on camera red, green, blue, the
    // smallest 1 (usually green's).
    // Files without one get the daylight balance of their colour matrix.
    std::array<float, 3> as_shot_gains{{1, 1, 1}};
    // Camera colour to linear sRGB, row-major (rows give R, G, B); each row
    // sums to 1, so a white-balanced white stays white.
    std::array<float, 9> camera_to_srgb{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // How the picture is to be turned for display, as LibRaw gives it:
    // bit 2 transposes (rows become columns), then bit 1 mirrors top to
    // bottom and bit 0 left to right (0 none, 3 half a turn, 5 a quarter
    // turn anticlockwise, 6 clockwise).
    int orientation = 0;
    uint32_t black = 0;  // black level, mean of the four sites
    uint32_t white = 0;  // white (saturation) level
    std::string camera;  // maker and model as the file names them
};

// Reads path. Throws io_error (exit 1) when LibRaw cannot read the file,
// when the sensor is not a 2x2 Bayer mosaic (X-Trans, Foveon and other
// three-colour sensors, linear DNGs) or when the levels are unusable.
// threads: how many threads normalise the samples (at least 1).
// mosaic_gains is asked, once the file's colour data is known, for the
// gains on red, green and blue samples (all 1: levels alone). frame_size,
// when given, learns the frame's width and height as soon as the file's
// header is read, before the samples are decoded. sample_curve, when
// given (65536 entries), maps every normalised sample once more, e.g. to
// the sRGB encoding.
camera_raw read_camera_raw(
    const std::string &path, const io_options &io, int threads,
    const std::function<std::array<float, 3>(const camera_raw &)> &mosaic_gains,
    const std::function<void(int32_t width, int32_t height)> &frame_size = {},
    const uint16_t *sample_curve = nullptr);

}  // namespace korvan_camera
