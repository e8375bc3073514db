// PNG files through libpng.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/files/file_io.h"
#include "camera/pictures/image.h"
#include "camera/pictures/picture_notes.h"

namespace korvan_camera {

// Reads any PNG. Palette images come back as RGB (RGBA with transparency),
// grey of fewer than 8 bits as 8-bit grey; otherwise channels and depth are
// those of the file (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; 8 or 16 bits).
// "-" reads standard input. The declared size is checked against the input
// limit before any pixel memory is taken.
image read_png(const std::string &path, const io_options &io);

// The same for an input whose first 8 bytes, the PNG signature, were read
// and checked.
image read_png_after_signature(const input_file &in, const io_options &io);

// Writes img (1, 2, 3 or 4 channels, depth 8 or 16) as a PNG of zlib
// level io.png_compression, all or nothing where the output is a file (see
// write_output). space is recorded as an sRGB chunk (with its gAMA and
// cHRM) for sRGB, an ICC profile for linear sRGB.
void write_png(const std::string &path, const picture_view &img, const io_options &io,
               colour_space space = colour_space::unknown);

// The same PNG file in memory.
std::vector<uint8_t> png_bytes(const picture_view &img, const io_options &io, colour_space space);

}  // namespace korvan_camera
