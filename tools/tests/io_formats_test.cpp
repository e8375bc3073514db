// Raw sensor layouts, TIFF files, output formats chosen by name, colour
// order names, and batches of inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>

#include "camera/files/file_io.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/raw_layout.h"
#include "camera/pictures/picture_io.h"
#include "camera/pictures/png_io.h"
#include "camera/pictures/tiff_io.h"
#include "tools/cli_error.h"
#include "tools/raw_layout_options.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Parses and checks the options in the test's own process, so a refusal arrives as an exception
// that carries its exit code.
raw_layout layout_of(std::vector<std::string> words) {
    return raw_layout_of(parse_args(words, raw_layout_options()));
}

TEST(raw_layouts, inconsistent_options_are_usage_errors) {
    // In order: a format name that is not accepted, a bit count at odds with the 10 that packed10
    // fixes, a bit count u16le does not take, a white of 1024 where 10 bits end at 1023, a black
    // above the white, and a black of 255 that leaves no range below the top of 8-bit samples.
    const std::vector<std::vector<std::string>> bad = {
        {"--raw-format", "u12"},
        {"--raw-format", "packed10", "--bits", "12"},
        {"--raw-format", "u16le", "--bits", "11"},
        {"--raw-format", "u16le", "--bits", "10", "--white", "1024"},
        {"--black", "200", "--white", "100"},
        {"--black", "255"},
    };
    for (const auto &words : bad) {
        SCOPED_TRACE(testing::PrintToString(words));
        try {
            layout_of(words);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // option sets are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const cli_error &e) {
            EXPECT_EQ(e.code, exit_usage);
        }
    }
}

TEST(colour_orders, common_names_and_fourccs_in_any_case) {
    // The number is the phase: 0 for bggr, 1 for gbrg, 2 for grbg, 3 for rggb. BA81 and BA16 look
    // like one order at two depths but are not: the first is phase 0, the second phase 2.
    const std::pair<const char *, int> names[] = {
        {"bggr", 0}, {"BGGR", 0}, {"BA81", 0}, {"ba81", 0}, {"BG16", 0}, {"gbrg", 1}, {"GB16", 1},
        {"grbg", 2}, {"GrBg", 2}, {"BA16", 2}, {"rggb", 3}, {"RGGB", 3}, {"rg16", 3}};
    for (const auto &[name, phase] : names) EXPECT_EQ(bayer_phase_from_name(name), phase) << name;
    // The last name ends in a space: names are matched whole, without trimming.
    for (const char *bad : {"rgbg", "", "RGB", "bggr "}) EXPECT_THROW(bayer_phase_from_name(bad), cli_error) << bad;
}

using tiff_files = scratch_test;

TEST_F(tiff_files, declared_sizes_are_checked_before_the_pixels) {
    // A real file cut after its header and tags: declared 40000x40000.
    image small(8, 8, 1, 8);
    std::vector<uint8_t> bytes = tiff_bytes(small);
    // Changes bytes in place through the captured reference, so a second call replaces the sizes
    // set by the first. Both sizes must be nonzero, because 0 marks a tag to leave alone.
    auto set_size = [&](uint32_t w, uint32_t h) {
        // Classic little-endian TIFF: patch the width and length entries.
        const uint32_t ifd = uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
        // The directory starts with a two-byte count, followed by entries of 12 bytes: tag at 0,
        // type at 2, value count at 4, value at 8.
        const uint16_t count = uint16_t(bytes[ifd] | bytes[ifd + 1] << 8);
        for (uint16_t i = 0; i < count; ++i) {
            uint8_t *e = bytes.data() + ifd + 2 + 12 * i;
            const uint16_t tag = uint16_t(e[0] | e[1] << 8);
            const uint32_t v = tag == TIFFTAG_IMAGEWIDTH ? w : tag == TIFFTAG_IMAGELENGTH ? h : 0;
            if (v == 0) continue;
            const uint16_t type = uint16_t(e[2] | e[3] << 8);
            // A SHORT value fills only the first two bytes of its field, low byte first: 40000 =
            // 0x9C40 is stored as 40 9C. Sizes must therefore stay below 65536 when the tag has
            // this type.
            for (int k = 0; k < (type == TIFF_SHORT ? 2 : 4); ++k) e[8 + k] = uint8_t(v >> (8 * k));
        }
    };
    set_size(40000, 40000);
    try {
        tiff_image(bytes, "huge.tif", io_options());
        ADD_FAILURE() << "read";
    } catch (const failure &e) {
        // The kind tells a refusal by size from a failure to decode, which a file this short would
        // also cause.
        EXPECT_EQ(e.kind, error_kind::too_large);
        EXPECT_TRUE(contains(e.what(), "more than the input limit")) << e.what();
    }
    // 400 million pixels are declared while the file holds 64. This size gets past the input
    // limit, so the failure has to come from reading the pixels.
    set_size(20000, 20000);
    EXPECT_THROW(tiff_image(bytes, "short.tif", io_options()), failure);
    write_bytes("short.tif", bytes);
    const program_result r =
        run_filter({"mosaic", "--pattern", "rggb", path("short.tif"), "-o", path("out.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "cannot read TIFF")) << r.err;
    // The declared picture would take about 390,000 KB, above this bound of 307,200 KB, so filling
    // a buffer of the declared size before noticing the missing data would fail here.
    EXPECT_LT(r.max_rss_kb, 300 * 1024);
}

using output_formats = scratch_test;

// Each name gives its format, told by the file's first bytes; names the
// program cannot place are refused before anything is read or written.
TEST_F(output_formats, the_extension_or_the_option_chooses_the_format) {
    write_png(path("in.png"), numbered_picture(20, 4, 3, 8), io_options());
    struct target {
        std::vector<std::string> output;
        const char *file;   // what is written, "" for nothing
        const char *start;  // its first bytes
    };
    // An empty start marks raw output, which has no signature to look for. In g.bin, h.png and
    // j.bin the option has to win over the extension or stand in for one that names no format.
    const target targets[] = {
        {{"-o", path("a.png")}, "a.png", "\x89PNG"},
        {{"-o", path("b.PNG")}, "b.PNG", "\x89PNG"},
        {{"-o", path("c.tif")}, "c.tif", "II*"},
        {{"-o", path("d.tiff")}, "d.tiff", "II*"},
        {{"-o", path("e.raw")}, "e.raw", ""},
        {{"-o", path("f.yuv")}, "f.yuv", ""},
        {{"-o", path("g.bin"), "--output-format", "tiff"}, "g.bin", "II*"},
        {{"-o", path("h.png"), "--output-format", "raw"}, "h.png", ""},
        {{"-o", path("i.jpeg")}, "i.jpeg", "\xff\xd8\xff"},
        {{"-o", path("j.bin"), "--output-format", "jpeg"}, "j.bin", "\xff\xd8\xff"},
    };
    for (const target &t : targets) {
        SCOPED_TRACE(t.file);
        std::vector<std::string> args = {"mosaic", "--pattern", "gbrg", path("in.png")};
        args.insert(args.end(), t.output.begin(), t.output.end());
        const program_result r = run_filter(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string bytes = read_text(path(t.file));
        EXPECT_EQ(bytes.compare(0, strlen(t.start), t.start), 0);
        // Raw output is checked by size alone: 20 x 4 pixels of one byte. For the others, the cast
        // to uint8_t is needed where char is signed, since the first JPEG byte would then compare
        // as -1 and never equal 0xff.
        if (*t.start == 0) {
            EXPECT_EQ(bytes.size(), 80u);  // raw: one byte per pixel
        } else if (uint8_t(*t.start) != 0xff) {  // JPEG is lossy
            // PNG and TIFF must hold exactly the mosaic computed here from the same input, so the
            // pattern constant has to match the --pattern option above.
            EXPECT_EQ(samples_of(read_picture(path(t.file), io_options())),
                      samples_of(mosaic_from_rgb(read_png(path("in.png"), io_options()), KORVAN_FOURCC_GBRG)));
        }
    }
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"-o", path("x.bmp")}, std::vector<std::string>{"-o", path("noext")},
          std::vector<std::string>{"-o", path("y.png"), "--output-format", "gif"}}) {
        std::vector<std::string> args = {"mosaic", "--pattern", "gbrg", path("in.png")};
        args.insert(args.end(), bad.begin(), bad.end());
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, 2) << bad[1];
        EXPECT_TRUE(contains(r.err, "format")) << r.err;
    }
    EXPECT_FALSE(file_exists(path("x.bmp")));
    EXPECT_FALSE(file_exists(path("noext")));
    EXPECT_FALSE(file_exists(path("y.png")));
    // Wider than JPEG holds: refused before the input is even opened (it
    // does not exist).
    const program_result wide = run_filter({"demosaic", "--fast", "--pattern", "rggb", "--size", "65502x2",
                                            path("missing.raw"), "-o", path("w.jpg")});
    // Status 1, unlike the 2 given for names without a known format.
    EXPECT_EQ(wide.exit_code, 1);
    EXPECT_TRUE(contains(wide.err, "JPEG holds pictures of at most 65500 pixels a side, not 65502x2")) << wide.err;
    EXPECT_FALSE(file_exists(path("w.jpg")));
}

TEST_F(output_formats, png_compression_levels_keep_the_pixels) {
    write_png(path("in.png"), numbered_picture(64, 16, 3, 16), io_options());
    std::vector<uintmax_t> sizes;
    // Level 0 has to come first: its file l0.png is what each level is compared with, itself
    // included.
    for (const char *level : {"0", "1", "9"}) {
        const std::string out = path(std::string("l") + level + ".png");
        const program_result r = run_filter({"mosaic", "--pattern", "rggb", path("in.png"), "-o", out,
                                             "--png-compression", level});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(samples_of(read_png(out, io_options())), samples_of(read_png(path("l0.png"), io_options())));
        sizes.push_back(std::filesystem::file_size(out));
    }
    // Indexes 0 and 2 are levels 0 and 9. Level 1 is only checked for its pixels, not for its
    // size.
    EXPECT_GT(sizes[0], sizes[2]);  // level 0 stores
    EXPECT_EQ(run_filter({"mosaic", "--pattern", "rggb", path("in.png"), "-o", path("x.png"),
                          "--png-compression", "10"}).exit_code, 2);
}

// Every raw layout through the demosaic, against the stand-in module,
// whose blue channel is the 8-bit mosaic it was given: a mosaic written in
// a layout and read back in it arrives as the 8-bit mosaic.
TEST_F(output_formats, demosaic_reads_each_raw_layout_that_mosaic_writes) {
    const std::string fake = std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE;
    write_png(path("in.png"), numbered_picture(21, 6, 3, 8), io_options());
    const image expected = mosaic_from_rgb(read_png(path("in.png"), io_options()), KORVAN_FOURCC_GRBG);
    // The empty set is the default of one byte per sample. The others widen the 8-bit mosaic to
    // 10, 12 or 16 bits on writing, and reading must bring back the same 8-bit values.
    const std::vector<std::vector<std::string>> layouts = {
        {},
        {"--raw-format", "u16le"},
        {"--raw-format", "u16be", "--bits", "12"},
        {"--raw-format", "u16le", "--bits", "10"},
        {"--raw-format", "packed10"},
        {"--raw-format", "packed12"},
    };
    for (const auto &layout : layouts) {
        SCOPED_TRACE(testing::PrintToString(layout));
        std::vector<std::string> m = {"mosaic", "--pattern", "grbg", "--raw", path("in.png"), "-o", path("m.raw")};
        // The same options go to both commands, so the reader is told exactly the layout that the
        // writer used.
        m.insert(m.end(), layout.begin(), layout.end());
        const program_result written = run_filter(m);
        ASSERT_EQ(written.exit_code, 0) << written.err;
        std::vector<std::string> d = {"demosaic", "--fast", "--pattern", "GRBG", "--size", "21x6", path("m.raw"),
                                      "-o", path("out.tif")};
        d.insert(d.end(), layout.begin(), layout.end());
        const program_result r = run_filter(d, fake);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const image out = read_tiff(path("out.tif"), io_options());
        ASSERT_EQ(out.width, 21);
        // The width of 21 is not a multiple of 4, so in packed10 each row ends in a partly used
        // group, and an error in row length would shift the rows after the first.
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 21; ++x) EXPECT_EQ(pixel_of(out, x, y)[2], pixel_of(expected, x, y)[0]);
    }
    // The default demosaic writes RGB to a raw file too: R is the sample.
    write_bytes("m.raw", std::vector<uint8_t>(20 * 6 * 2, 0x01));  // 257 of 1023
    const program_result hq = run_filter({"demosaic", "--pattern", "GRBG", "--size", "20x6", "--raw-format",
                                          "u16le", "--bits", "10", path("m.raw"), "-o", path("hq.raw")},
                                         fake);
    ASSERT_EQ(hq.exit_code, 0) << hq.err;
    const std::string rgb = read_text(path("hq.raw"));
    ASSERT_EQ(rgb.size(), 20u * 6 * 3 * 2);  // 16-bit RGB, little-endian
    // The exact quotient is 16463.83, so the expected value needs rounding; cutting off the
    // fraction would give 16463.
    EXPECT_EQ(uint16_t(uint8_t(rgb[0]) | uint8_t(rgb[1]) << 8), 16464);  // 257 * 65535 / 1023

    // Levels: a 12-bit frame whose black is 256 and white 4095-256.
    std::vector<uint8_t> raw;
    // One value for each of the four rows: black, white, a middle value and one below black.
    for (uint16_t v : {256, 3839, 2047, 100}) {
        for (int k = 0; k < 5; ++k) raw.insert(raw.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    write_bytes("levels.raw", raw);
    const program_result r = run_filter(
        {"demosaic", "--fast", "--pattern", "rggb", "--size", "5x4", "--raw-format", "u16le", "--bits", "12",
         "--black", "256", "--white", "3839", path("levels.raw"), "-o", path("levels.png")},
        fake);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const image levels = read_png(path("levels.png"), io_options());
    EXPECT_EQ(pixel_of(levels, 0, 0)[2], 0);
    EXPECT_EQ(pixel_of(levels, 0, 1)[2], 255);
    // (2047 - 256) / (3839 - 256) x 255 = 127.46, which becomes 127.
    EXPECT_EQ(pixel_of(levels, 0, 2)[2], 127);  // 1791/3583 of full scale
    // 100 - 256 is negative and must be held at 0; wrapped round as an unsigned number it would
    // come out bright.
    EXPECT_EQ(pixel_of(levels, 0, 3)[2], 0);    // below black
}

TEST_F(output_formats, one_frame_of_a_padded_dump_is_the_unpadded_frame) {
    const std::string fake = std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE;
    write_png(path("in.png"), numbered_picture(21, 6, 3, 8), io_options());
    // Written as raw10 and read below as packed10: the two names must mean the same bytes.
    const program_result written = run_filter({"mosaic", "--pattern", "grbg", "--raw", "--raw-format", "raw10",
                                               path("in.png"), "-o", path("plain.raw")});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const std::string plain = read_text(path("plain.raw"));
    const size_t row = 30;  // 21 samples of 10 bits: 6 groups of 5 bytes, the last padded
    ASSERT_EQ(plain.size(), row * 6);
    // A 100-byte header, then three frames of rows padded to 32 bytes; the
    // picture is the middle frame, the others and the padding are noise.
    const size_t stride = 32;
    // 100 + 3 x 6 x 32 = 676 bytes, the size quoted in a refusal message further down.
    std::vector<uint8_t> dump = random_bytes(100 + 3 * 6 * stride, 7);
    // 6 + y skips the six rows of frame 0, so the picture starts at byte 100 + 192 = 292. Only 30
    // of every 32 bytes are replaced; the last two stay noise, and reading them as samples would
    // spoil the comparison.
    for (size_t y = 0; y < 6; ++y)
        memcpy(dump.data() + 100 + (6 + y) * stride, plain.data() + y * row, row);
    write_bytes("dump.raw", dump);
    const std::vector<std::string> base = {"demosaic", "--fast", "--pattern", "GRBG", "--size", "21x6",
                                           "--raw-format", "packed10"};
    // Adds to the common arguments, which already hold --size. A run without a size therefore has
    // to call run_filter itself, as the last check does.
    auto demosaic = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_filter(args, fake);
    };
    // plain.png is the reference for both the padded dump and the sparse file, so this run must
    // come first.
    ASSERT_EQ(demosaic({path("plain.raw"), "-o", path("plain.png")}).exit_code, 0);
    const program_result framed = demosaic({"--stride", "32", "--offset", "100", "--frame", "1", path("dump.raw"),
                                            "-o", path("framed.png")});
    ASSERT_EQ(framed.exit_code, 0) << framed.err;
    EXPECT_EQ(samples_of(read_png(path("framed.png"), io_options())), samples_of(read_png(path("plain.png"), io_options())));
    // Rows 256 MiB apart (a sparse file of 1.3 GB): they are read where they
    // lie, and the padding between them takes no memory.
    {
        const uint64_t far = uint64_t(256) << 20;
        // The enclosing block closes the stream, and so flushes it, before the program opens the
        // file.
        std::ofstream sparse(path("sparse.raw"), std::ios::binary);
        for (size_t y = 0; y < 6; ++y) {
            // Seeking past the end leaves a gap that reads as zeros. The file stops right after
            // the 30 bytes of the last row, so the reader must not insist on padding behind it.
            sparse.seekp(std::streamoff(100 + y * far));
            sparse.write(plain.data() + y * row, std::streamsize(row));
        }
    }
    const program_result spread = run_filter(
        {"demosaic", "--fast", "--pattern", "GRBG", "--size", "21x6", "--raw-format", "packed10", "--stride",
         std::to_string(uint64_t(256) << 20), "--offset", "100", "--max-memory", "64", path("sparse.raw"), "-o",
         path("spread.png")},
        fake, "/dev/null", {20, 60, 512, 0});
    ASSERT_EQ(spread.exit_code, 0) << spread.err;
    EXPECT_EQ(samples_of(read_png(path("spread.png"), io_options())), samples_of(read_png(path("plain.png"), io_options())));

    struct refusal {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    };
    // A stride of 20 is wrong for any file, hence status 2. Frames count from 0, so frame 3 would
    // start at 100 + 3 x 192 = 676, exactly where the dump ends; that depends on the file, hence
    // status 1.
    const refusal refusals[] = {
        {{"--stride", "20", path("dump.raw"), "-o", path("x.png")}, 2, "shorter than a row of 30"},
        {{"--stride", "32", "--offset", "100", "--frame", "3", path("dump.raw"), "-o", path("x.png")}, 1,
         "has 676 bytes; a 21x6 10-bit packed mosaic (frame 3) needs"},
        {{"--frame", "-1", path("dump.raw"), "-o", path("x.png")}, 2, "--frame (index from 0) must be an integer"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const program_result got = demosaic(r.args);
        EXPECT_EQ(got.exit_code, r.exit_code);
        EXPECT_TRUE(contains(got.err, r.message)) << got.err;
        EXPECT_FALSE(file_exists(path("x.png")));
    }
    const program_result no_size = run_filter({"demosaic", "--pattern", "GRBG", "--stride", "32", path("in.png"),
                                               "-o", path("x.png")}, fake);
    EXPECT_EQ(no_size.exit_code, 2);
    EXPECT_TRUE(contains(no_size.err, "--stride needs --size")) << no_size.err;
}

using batches = scratch_test;

TEST_F(batches, each_input_is_converted_and_a_failure_does_not_stop_the_rest) {
    write_png(path("a.png"), numbered_picture(20, 4, 3, 8), io_options());
    // The full PNG signature and two more bytes: enough to be taken for a PNG, too little to
    // decode.
    write_bytes("b.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0});  // cut short
    write_bytes("c.tif", tiff_bytes(numbered_picture(8, 2, 3, 16)));
    const program_result r = run_filter({"mosaic", "--pattern", "rggb", path("a.png"), path("b.png"),
                                         path("c.tif"), "--out-dir", path("out"), "--output-format", "tiff"});
    // One failed input makes the whole run end with 1, even though the two others were written.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "[1/3] " + path("a.png"))) << r.err;
    EXPECT_TRUE(contains(r.err, "[3/3] " + path("c.tif"))) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot read PNG " + path("b.png"))) << r.err;
    EXPECT_TRUE(contains(r.err, "2 of 3 files converted into " + path("out") + "; 1 failed")) << r.err;
    std::vector<std::string> written;
    for (const auto &e : std::filesystem::directory_iterator(path("out")))
        written.push_back(e.path().filename().string());
    // A directory iterator gives entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(written.begin(), written.end());
    // The exact list also shows that b.png left no partial output behind.
    EXPECT_EQ(written, (std::vector<std::string>{"a.tif", "c.tif"}));
    EXPECT_EQ(read_tiff(path("out/c.tif"), io_options()).width, 8);

    const program_result all = run_filter({"mosaic", "--pattern", "rggb", path("a.png"), path("c.tif"),
                                           "--out-dir", path("out2")});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    // With no output format given, c.tif becomes c.png: the batch does not keep the input's
    // format.
    EXPECT_TRUE(file_exists(path("out2/a.png")) && file_exists(path("out2/c.png")));
}

TEST_F(batches, command_lines_that_cannot_work_write_nothing) {
    write_png(path("a.png"), numbered_picture(20, 4, 3, 8), io_options());
    std::filesystem::create_directory(path("sub"));
    write_png(path("sub/a.png"), numbered_picture(20, 4, 3, 8), io_options());
    struct bad_line {
        std::vector<std::string> args;
        const char *message;
    };
    // Output names come from the file name alone, so a.png and sub/a.png would both become
    // out/a.png. The other lines put standard input in a batch, give both kinds of destination,
    // and name one output for two inputs.
    const bad_line lines[] = {
        {{path("a.png"), path("sub/a.png"), "--out-dir", path("out")}, "would both be written to"},
        {{path("a.png"), "-", "--out-dir", path("out")}, "cannot be one"},
        {{path("a.png"), "--out-dir", path("out"), "-o", path("x.png")}, "not both"},
        {{path("a.png"), path("sub/a.png"), "-o", path("x.png")}, "--out-dir DIR converts several"},
    };
    for (const bad_line &l : lines) {
        SCOPED_TRACE(l.message);
        std::vector<std::string> args = {"mosaic", "--pattern", "rggb"};
        args.insert(args.end(), l.args.begin(), l.args.end());
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(contains(r.err, l.message)) << r.err;
    }
    // Even the output directory must be missing, so the refusal has to come before it is created.
    EXPECT_FALSE(file_exists(path("out")));
    EXPECT_FALSE(file_exists(path("x.png")));
}

}  // namespace
}  // namespace korvan_cli_test
