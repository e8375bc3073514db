// Damaged and hostile camera raw files: develop refuses each with a message
// that says what is wrong, writes nothing for it, counts it failed in a
// batch, and spends no more time and memory on it than the file can hold;
// --accept-damaged develops what the decoder reports as damaged, saying so.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "camera/raw/tests/dng_writer.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera_test;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A 32x48 RGGB mosaic of smooth values, in 16x16 lossless JPEG tiles.
dng_picture tiled_picture() {
    dng_picture p;
    p.width = 32;
    p.height = 48;
    p.white = 4095;
    p.bits = 12;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) p.samples.push_back(uint16_t(400 + 40 * x + 25 * y + 300 * (x & 1)));
    p.lossless_jpeg_tile = 16;
    return p;
}

// The position of the first marker segment of the given kind in a JPEG
// stream (the 0xff byte), and its length with the marker.
std::pair<size_t, size_t> segment(const std::vector<uint8_t> &s, uint8_t marker) {
    for (size_t i = 2; i + 3 < s.size(); i += 2 + (size_t(s[i + 2]) << 8 | s[i + 3]))
        if (s[i + 1] == marker) return {i, 2 + (size_t(s[i + 2]) << 8 | s[i + 3])};
    return {0, 0};
}

void cut_segment(std::vector<uint8_t> &s, uint8_t marker) {
    const auto [at, length] = segment(s, marker);
    s.erase(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(at + length));
}

// Damage done to tile 1 of the picture's stream.
void no_frame_header(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile == 1) cut_segment(s, 0xc3);
}
void no_tables(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile == 1) cut_segment(s, 0xc4);
}
void bad_predictor(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile == 1) s[segment(s, 0xda).first + 7] = 9;
}
void huge_frame(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile == 1) std::fill_n(s.begin() + ptrdiff_t(segment(s, 0xc3).first + 5), 4, 0xff);
}
void cut_short(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile == 1) s.resize(s.size() - 8);
}
// The coded samples replaced by bytes that decode past the 16-bit range.
void scrambled(uint32_t tile, std::vector<uint8_t> &s) {
    if (tile != 1) return;
    const size_t data = segment(s, 0xda).first + 10;
    for (size_t i = data; i + 2 < s.size(); ++i) s[i] = 0x7f;
}

// The tile offsets and byte counts of the file at path changed by edit,
// in place where libtiff wrote them (as LONG or SHORT values).
void edit_tiles(const std::string &path, void (*edit)(std::vector<uint32_t> &offsets, std::vector<uint32_t> &counts)) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t *offsets = nullptr, *counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts));
    const uint32_t n = TIFFNumberOfTiles(tif);
    std::vector<uint32_t> old_offsets(offsets, offsets + n), old_counts(counts, counts + n);
    TIFFClose(tif);
    std::vector<uint32_t> new_offsets = old_offsets, new_counts = old_counts;
    edit(new_offsets, new_counts);
    std::vector<uint8_t> bytes = file_bytes(path);
    auto replace = [&](const std::vector<uint32_t> &from, const std::vector<uint32_t> &to) {
        for (size_t width : {4, 2}) {
            std::vector<uint8_t> pattern;
            for (uint32_t v : from) pattern.insert(pattern.end(), reinterpret_cast<uint8_t *>(&v),
                                                   reinterpret_cast<uint8_t *>(&v) + width);
            const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
            if (at == bytes.end()) continue;
            for (size_t i = 0; i < to.size(); ++i) std::memcpy(&*at + width * i, &to[i], width);
            return true;
        }
        return false;
    };
    ASSERT_TRUE(replace(old_offsets, new_offsets));
    ASSERT_TRUE(replace(old_counts, new_counts));
    put_bytes(path, bytes);
}

void tiles_share_one_stream(const std::string &path) {
    edit_tiles(path, [](std::vector<uint32_t> &offsets, std::vector<uint32_t> &counts) {
        std::fill(offsets.begin(), offsets.end(), offsets[0]);
        std::fill(counts.begin(), counts.end(), counts[0]);
    });
}

void tile_outside_the_file(const std::string &path) {
    edit_tiles(path, [](std::vector<uint32_t> &offsets, std::vector<uint32_t> &) { offsets[1] = 0x7fff0000; });
}

// The value of the Orientation entry of the file at path set to v, which
// libtiff would not write itself when invalid.
void set_orientation(const std::string &path, uint16_t v) {
    std::vector<uint8_t> bytes = file_bytes(path);
    const uint8_t entry[] = {0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
    ASSERT_NE(at, bytes.end());
    at[8] = uint8_t(v);
    at[9] = uint8_t(v >> 8);
    put_bytes(path, bytes);
}

using damaged_raw = scratch_test;

TEST_F(damaged_raw, damaged_files_are_refused_and_nothing_is_written) {
    dng_picture p = tiled_picture();
    write_dng(path("tiled.dng"), p);
    p.lossless_jpeg_tile = 0;
    write_dng(path("plain.dng"), p);
    // The tiled file decodes to the same picture as the uncompressed one.
    for (const char *name : {"tiled", "plain"}) {
        const program_result r = run_filter({"develop", path(std::string(name) + ".dng"), "-o",
                                             path(std::string(name) + ".png")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_EQ(read_text(path("tiled.png")), read_text(path("plain.png")));

    struct damaged {
        const char *name;
        void (*damage_tile)(uint32_t, std::vector<uint8_t> &);
        void (*damage_file)(const std::string &);
        const char *message;
    };
    const damaged cases[] = {
        {"no frame header", no_frame_header, nullptr, "tile 1 of the 32x48 raw image has no lossless frame header"},
        {"no Huffman tables", no_tables, nullptr, "uses a Huffman table it does not define"},
        {"predictor 9", bad_predictor, nullptr, "has predictor 9; lossless JPEG has 1 to 7"},
        {"frame of 65535x65535", huge_frame, nullptr, "declares 4294836225 samples in its frame header"},
        {"stream cut short", cut_short, nullptr, "has no end marker"},
        {"samples out of range", scrambled, nullptr, "is damaged: damaged data at byte"},
        {"tiles sharing one stream", nullptr, tiles_share_one_stream, "tile 0 and 1 of the 32x48 raw image share data"},
        {"tile outside the file", nullptr, tile_outside_the_file, "tile 1 of the 32x48 raw image lies outside the"},
    };
    std::vector<std::string> batch = {"develop", "--out-dir", path("out"), path("plain.dng")};
    for (const damaged &d : cases) {
        SCOPED_TRACE(d.name);
        dng_picture bad = tiled_picture();
        bad.damage_tile = d.damage_tile;
        const std::string file = path(std::string("bad_") + std::to_string(&d - cases) + ".dng");
        write_dng(file, bad);
        if (d.damage_file != nullptr) d.damage_file(file);
        const program_result r = run_filter({"develop", file, "-o", path("bad.png")}, "", "/dev/null",
                                            {20, 60, 2048, 0});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, d.message)) << r.err;
        EXPECT_TRUE(r.err.rfind("korvan-filter: ", 0) == 0 && std::count(r.err.begin(), r.err.end(), '\n') == 1)
            << r.err;
        EXPECT_FALSE(file_exists(path("bad.png")));
        batch.push_back(file);
    }
    const program_result r = run_filter(batch, "", "/dev/null", {60, 120, 2048, 0});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "1 of 9 files converted into " + path("out") + "; 8 failed")) << r.err;

    // What the decoder reports may be accepted, file by file, with a
    // warning; also when the file comes from standard input.
    const std::string scrambled_file = path("bad_5.dng");
    const program_result accepted =
        run_filter({"develop", "--accept-damaged", "-", "-o", path("accepted.png")}, "", scrambled_file);
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_TRUE(contains(accepted.err,
                         "korvan-filter: warning: standard input is damaged (damaged data at byte "))
        << accepted.err;
    EXPECT_TRUE(file_exists(path("accepted.png")));
}

TEST_F(damaged_raw, invalid_orientations_turn_nothing_and_folders_are_named) {
    dng_picture p = tiled_picture();
    p.lossless_jpeg_tile = 0;
    write_dng(path("upright.dng"), p);
    ASSERT_EQ(run_filter({"develop", path("upright.dng"), "-o", path("upright.png")}).exit_code, 0);
    for (uint16_t v : {0, 9, 255}) {
        SCOPED_TRACE(v);
        write_dng(path("odd.dng"), p);
        set_orientation(path("odd.dng"), v);
        const program_result r = run_filter({"develop", path("odd.dng"), "-o", path("odd.png")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_text(path("odd.png")), read_text(path("upright.png")));
    }
    const program_result folder = run_filter({"develop", dir_, "-o", path("x.png")});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_TRUE(contains(folder.err, "it is a folder; develop reads camera raw files")) << folder.err;
}

}  // namespace
}  // namespace korvan_cli_test
