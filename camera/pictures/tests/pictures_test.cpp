// PNG and TIFF files: every layout read back sample for sample, the TIFF
// layouts other programs write, and inputs that are not pictures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <tiffio.h>

#include <string>
#include <utility>
#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/pictures/picture_notes.h"
#include "camera/pictures/png_io.h"
#include "camera/pictures/tests/support.h"
#include "camera/pictures/tiff_io.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

// Reads in pieces of up to 256 bytes until fread returns 0. A file that cannot be opened gives an
// empty string, so a caller comparing with expected text fails on a missing file too.
std::string read_text(const std::string &path) {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buffer[256];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

using png_files = scratch_test;

TEST_F(png_files, every_layout_reads_back_sample_for_sample) {
    struct layout {
        int channels, depth;
    };
    for (layout l : {layout{1, 8}, layout{2, 8}, layout{3, 8}, layout{4, 8}, layout{1, 16},
                     layout{3, 16}, layout{4, 16}}) {
        SCOPED_TRACE(testing::Message() << l.channels << " channels, " << l.depth << " bits");
        // The sides differ, so a reader that swapped width and height would be caught. No colour
        // space is passed to write_png, so neither an sRGB chunk nor an ICC profile is written.
        const image written = numbered_picture(7, 5, l.channels, l.depth);
        write_png(path("p.png"), written, io_options());
        const image back = read_png(path("p.png"), io_options());
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.channels, l.channels);
        EXPECT_EQ(back.depth, l.depth);
        EXPECT_EQ(samples_of(back), samples_of(written));
    }
}

TEST_F(png_files, non_png_and_missing_files_are_input_errors) {
    // A hundred bytes of 7 are long enough for the signature to be read in full, so raw.bin is
    // turned down by the signature comparison and not for being short. missing.png fails earlier,
    // when it is opened.
    write_bytes("raw.bin", std::vector<uint8_t>(100, 7));
    for (const char *name : {"raw.bin", "missing.png"}) {
        try {
            read_png(path(name), io_options());
            ADD_FAILURE() << name << " was read";
        } catch (const failure &e) {
            EXPECT_EQ(e.kind, error_kind::read_failed);
            // The message must name the file, or a user reading several could not tell which one
            // failed.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST_F(png_files, failed_write_keeps_the_old_file_and_leaves_no_temporary) {
    write_bytes("out.png", {'o', 'l', 'd'});
    // The callback fails after some bytes have gone out, as a full disk would. write_output has to
    // pass the exception on and still leave the earlier content in place.
    EXPECT_THROW(write_output(path("out.png"), io_options(),
                                       [](FILE *f) {
                                           fputs("partial", f);
                                           throw write_error("disk full");
                                       }),
                 failure);
    EXPECT_EQ(read_text(path("out.png")), "old");
    // The whole folder is listed, so a leftover temporary would show up under whatever name it
    // had.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.png"});
}

using tiff_files = scratch_test;

TEST_F(tiff_files, every_layout_reads_back_sample_for_sample) {
    for (int channels = 1; channels <= 4; ++channels)
        for (int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << depth << " bits");
            const image written = numbered_picture(9, 7, channels, depth);
            // Made in memory, and written straight into a file in strips.
            write_tiff(path("t.tif"), written, io_options());
            // Both images are made before the loop body runs. The first goes through the in-memory
            // client calls with libtiff's default strip size, the second through a FILE* with
            // strips of about 1 MiB, so the two must agree on every sample.
            for (const image &back : {tiff_image(tiff_bytes(written), "t.tif", io_options()), read_tiff(path("t.tif"), io_options())}) {
                EXPECT_EQ(back.width, 9);
                EXPECT_EQ(back.height, 7);
                EXPECT_EQ(back.channels, channels);
                EXPECT_EQ(back.depth, depth);
                EXPECT_EQ(samples_of(back), samples_of(written));
            }
        }
    // Rows of 32 KiB: a file of several strips.
    const image wide = numbered_picture(4096, 80, 4, 16);
    // A row is 4096 * 4 * 2 = 32768 bytes, so a 1 MiB strip takes 32 rows and the 80 rows fall
    // into strips of 32, 32 and 16.
    write_tiff(path("wide.tif"), wide, io_options());
    EXPECT_EQ(samples_of(read_tiff(path("wide.tif"), io_options())), samples_of(wide));
}

// Written with libtiff directly in layouts the program does not write
// itself: one plane per channel, deflate, white as zero.
TEST_F(tiff_files, separate_planes_compression_and_white_is_zero) {
    auto open_tiff = [&](const char *name, uint32_t width, uint16_t bits, uint16_t channels,
                         uint16_t photometric, uint32_t height) {
        TIFF *t = TIFFOpen(path(name).c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        return t;
    };
    const image picture = numbered_picture(11, 5, 3, 16);
    TIFF *tif = open_tiff("planar.tif", 11, 16, 3, PHOTOMETRIC_RGB, 5);
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Five rows at two per strip make strips of 2, 2 and 1 rows in each plane, so the reader meets
    // a short last strip three times.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    // A whole plane is written before the next one starts, because a compressed strip has to be
    // filled row by row. decode_tiff reads in the same order and puts each plane's samples three
    // apart.
    for (uint16_t c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < 5; ++y) {
            uint16_t row[11];
            for (int32_t x = 0; x < 11; ++x) row[x] = pixel_of(picture, x, int32_t(y))[c];
            ASSERT_GE(TIFFWriteScanline(tif, row, y, c), 0);
        }
    TIFFClose(tif);
    EXPECT_EQ(samples_of(read_tiff(path("planar.tif"), io_options())), samples_of(picture));

    tif = open_tiff("white.tif", 3, 8, 1, PHOTOMETRIC_MINISWHITE, 1);
    ASSERT_NE(tif, nullptr);
    uint8_t row[3] = {0, 100, 255};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    // decode_tiff flips 8-bit samples with an exclusive or of 255: 0 becomes 255, 100 becomes 155
    // and 255 becomes 0.
    EXPECT_EQ(samples_of(read_tiff(path("white.tif"), io_options())), (std::vector<uint16_t>{255, 155, 0}));
}

// Exposure values as Exif rationals of 32-bit terms; what does not fit is
// left out rather than written as 0 or 1/0.
TEST(exif_values, rationals_hold_what_fits_and_nothing_else) {
    // The rows sit on both sides of the 32-bit limit. 5000 over 1000000 would need a numerator of
    // 5000000000, so a denominator of 100000 is expected. As a float, 4294967295 rounds to
    // 4294967296, so its reciprocal needs a denominator one too large and must be refused, while
    // the double reciprocal just fits.
    struct value {
        double v;
        bool fits;
        uint32_t numerator, denominator;
    } cases[] = {
        {1.0 / 250, true, 1, 250},          {2.8, true, 2800000, 1000000},
        {30, true, 30000000, 1000000},      {5000, true, 500000000, 100000},
        {4294967295.0, true, 4294967295u, 1}, {4294967296.0, false, 0, 0},
        {double(1.0f / 4294967295.0f), false, 0, 0}, {1.0 / 4294967295.0, true, 1, 4294967295u},
        {0, false, 0, 0},                   {-1, false, 0, 0},
    };
    for (const value &c : cases) {
        SCOPED_TRACE(c.v);
        uint32_t n = 0, d = 0;
        // A mismatch ends the test here, since the terms are only meaningful when the value fits.
        ASSERT_EQ(exif_rational(c.v, n, d), c.fits);
        if (c.fits) {
            EXPECT_EQ(std::make_pair(n, d), std::make_pair(c.numerator, c.denominator));
        }
    }
    // An empty string means no date, and the TIFF writer then leaves the date tags out.
    EXPECT_EQ(exif_date(0), "");
    EXPECT_EQ(exif_date(3093762832749), "");  // the year 99999 and more
    // One year after the epoch gives an ordinary date, and 19 is the length of the Exif form
    // YYYY:MM:DD HH:MM:SS.
    EXPECT_EQ(exif_date(86400 * 365).size(), 19u);
}

}  // namespace
}  // namespace korvan_camera_test
