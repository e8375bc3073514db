// Small camera raw files built to reach LibRaw's faults and the checks
// against them, for the tests and the fuzzer's seeds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace korvan_camera_test {

// A little-endian TIFF of one image directory whose entries are given as
// (tag, type, values); values that do not fit an entry follow the
// directory, and data is appended after them (offset 0 in a value of tag
// 273 is replaced by where data lies).
struct tiff_entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
    std::string text;  // for type 2 (ASCII)
};
std::vector<uint8_t> little_tiff(std::vector<tiff_entry> entries, const std::vector<uint8_t> &data);

// A maker's TIFF-based raw file (Make "Canon") whose one image is a 64x48
// lossless JPEG strip cut into slices as the slice tag (50752) says, when
// slices are given.
std::vector<uint8_t> canon_raw(const std::vector<uint32_t> &slices);

// count chunks nested in one another, RIFF outside, LIST inside.
std::vector<uint8_t> nested_riff(size_t count);

// A SMaL v9 header (known by the file's own length at byte 3) claiming a
// width x height frame, then pseudo-random bytes to size.
std::vector<uint8_t> smal_file(size_t size, uint16_t width, uint16_t height);

}  // namespace korvan_camera_test
