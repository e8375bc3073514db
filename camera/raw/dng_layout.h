// The layout of a DNG's raw images, checked against the file before any
// sample is decoded or any buffer for the samples is taken.
#pragma once

#include <stdint.h>

#include <stddef.h>

#include <string>

namespace korvan_camera {

struct dng_layout {
    // How the picture is to be turned, numbered as raw_metadata does, from
    // the Orientation tag of the file's first image; 0 (none) where the tag
    // is missing or holds none of the eight valid values.
    int orientation = 0;
};

// Reads the TIFF structure of the DNG whose size bytes are at data (name
// names it in messages), and checks every raw image (colour filter
// array) it holds. Throws a read_failed failure naming what is wrong when:
// - a strip or tile lies outside the file, or is empty;
// - two strips or tiles share data;
// - the image declares more samples than its data can hold: uncompressed,
//   its bits per sample each; lossless JPEG, at least one bit per sample;
//   deflate, no more than 1032 to 1;
// - a lossless JPEG strip or tile lacks its start, its lossless frame
//   header (of the strip's or tile's own size), the Huffman tables its scan
//   uses, a scan with a predictor of 1 to 7, or its end marker.
dng_layout check_dng_layout(const std::string &name, const uint8_t *data, size_t size);

}  // namespace korvan_camera
