// Writes the seed files of the raw-decoding fuzzer into a folder: small
// DNGs (uncompressed, lossless JPEG tiles, a visible area past the frame),
// a maker's TIFF-based raw with lossless JPEG and slice tags, SMaL and
// Phase One headers, and nested RIFF chunks.
//   make_raw_seeds FOLDER      (tests/fuzz/raw_corpus holds its output)
#include <stdio.h>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "camera/raw/tests/dng_writer.h"
#include "camera/raw/tests/hostile_files.h"

namespace {

using namespace korvan_camera_test;

dng_picture picture(int32_t width, int32_t height) {
    dng_picture p;
    p.width = width;
    p.height = height;
    p.bits = 12;
    p.white = 4095;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) p.samples.push_back(uint16_t(400 + 37 * x + 23 * y + 300 * (x & 1)));
    return p;
}

void put(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A Phase One container header at byte 4 whose directory lies at offset.
std::vector<uint8_t> phase_one(uint32_t offset, size_t size) {
    std::vector<uint8_t> out(size, 0);
    const uint8_t head[] = {'I', 'I', 'I', 'I', 0, 'w', 'a', 'R'};
    std::copy(head, head + 8, out.begin() + 4);
    for (int i = 0; i < 4; ++i) out[12 + size_t(i)] = uint8_t(offset >> (8 * i));
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_raw_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        write_dng(dir + "/plain.dng", picture(32, 24));
        dng_picture tiled = picture(32, 32);
        tiled.lossless_jpeg_tile = 16;
        write_dng(dir + "/tiled.dng", tiled);
        dng_picture outside = picture(32, 24);
        outside.active_area = {4, 2, 24, 32};
        outside.date = "2024:05:06 07:08:09";
        write_dng(dir + "/cropped.dng", outside);
        put(dir + "/canon.cr2", canon_raw({}));
        put(dir + "/canon-slices.cr2", canon_raw({1, 32, 32}));
        put(dir + "/smal.raw", smal_file(3000, 40, 40));
        put(dir + "/phase-one.iiq", phase_one(64, 2048));
        put(dir + "/nested.avi", nested_riff(200));
    } catch (const std::exception &e) {
        fprintf(stderr, "make_raw_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
