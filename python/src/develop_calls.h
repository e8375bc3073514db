// Camera raw development and picture files through the camera library, on
// numpy arrays: the same steps and the same picture as korvan-filter
// develop, and its safe way of writing files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "camera/raw/develop.h"
#include "python/src/loaded_module.h"

namespace korvan_python {

// Develops a raw file given by path (a str) or held in memory (a buffer)
// into an (H, W, 3) uint8 or uint16 array, red first, or blue first with
// `blue_first`, and what the decoder reported of damaged data in a file
// developed anyway ("" when nothing). Throws std::invalid_argument for
// options the camera library refuses, korvan_error for files it cannot
// read or develop.
pybind11::tuple develop_raw(loaded_module &m, const pybind11::object &source,
                            const korvan_camera::develop_options &options, const korvan_camera::io_options &io,
                            bool blue_first);

// What the header of a raw file (path or buffer) says: camera, frame size
// and colour order, orientation, colour data and exposure, as a dict.
pybind11::dict raw_info(const pybind11::object &source, uint64_t max_pixels);

// A raw file opened once: its header read, its samples decoded on first
// use. Throws std::invalid_argument or korvan_error as develop_raw does.
class raw_handle {
public:
    raw_handle(const pybind11::object &source, uint64_t max_pixels, bool accept_damaged);
    // What raw_info gives.
    pybind11::dict metadata() const;
    // The whole sensor frame as decoded (levels not applied), an (H, W)
    // uint16 array of its own, and the sensor row and column the frame
    // (raw_metadata's) starts at; decodes the file the first time.
    pybind11::tuple sensor_frame();
    // After mosaic(): per-site black levels (2x2), their mean, the white
    // level, and the colour of each site (0 red, 1 green, 2 blue).
    pybind11::dict levels() const;
    // What the decoder reported of damaged data ("" when nothing), as
    // damage_note words it.
    std::string damage() const;

private:
    korvan_camera::raw_file file_;
};

// Writes an (H, W) or (H, W, C) array, C 1 to 4 (grey, grey and alpha,
// RGB, RGBA), as PNG, TIFF, JPEG (of `quality`) or raw samples ("png",
// "tiff", "jpeg", "raw"): into a
// temporary file renamed over the path when complete, never leaving a
// partial file.
// `space` ("srgb", "linear-srgb" or "") is recorded in PNG and TIFF files,
// and `shot` (a dict as raw_info gives it, or None) as their Exif data.
void write_picture(const std::string &path, const pybind11::array &picture, const std::string &format,
                   int png_compression, int quality, bool force, const std::string &space,
                   const pybind11::object &shot);

}  // namespace korvan_python
