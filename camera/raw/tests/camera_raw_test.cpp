// Camera raw files read through LibRaw: DNGs written here with libtiff
// come back as the samples, levels, colour order and colour data the test
// works out from the DNG itself, and files the reader cannot take are
// refused with an error of their kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/pictures/tests/support.h"
#include "camera/raw/camera_raw.h"
#include "camera/raw/tests/raw_cases.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

using camera_raw_reading = scratch_test;

TEST_F(camera_raw_reading, samples_levels_order_and_colour_data) {
    const std::array<double, 9> srgb = camera_to_srgb_from_color_matrix(test_color_matrix);
    const gains3 as_shot{{2, 1, 1.6f}};
    for (const raw_case &c : raw_cases)
        for (const bool balanced : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (balanced ? ", white-balanced" : ", levels only"));
        const dng_picture p = make_picture(c);
        const std::string file = path(std::string(c.name) + ".dng");
        write_dng(file, p);
        const camera_raw raw = read_camera_raw(file, io_options(), 3, [&](const camera_raw &r) {
            return balanced ? r.metadata.as_shot_gains : unity;
        });
        const expected_frame e = expect_frame(p, balanced ? as_shot : unity);
        EXPECT_EQ(fourcc_text(raw.mosaic.fourcc), fourcc_text(e.fourcc));
        ASSERT_EQ(raw.mosaic.width, e.width);
        ASSERT_EQ(raw.mosaic.height, e.height);
        EXPECT_EQ(raw.metadata.white, p.white);
        size_t mismatches = 0;
        for (int32_t y = 0; y < e.height; ++y) {
            const uint16_t *row = reinterpret_cast<const uint16_t *>(raw.mosaic.planes[0].row(y));
            for (int32_t x = 0; x < e.width; ++x)
                if (row[x] != e.samples[size_t(y) * size_t(e.width) + size_t(x)] && mismatches++ < 5)
                    ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << row[x] << ", not "
                                  << e.samples[size_t(y) * size_t(e.width) + size_t(x)];
        }
        EXPECT_EQ(mismatches, 0u);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(raw.metadata.as_shot_gains[size_t(k)], test_neutral[1] / test_neutral[size_t(k)], 1e-4);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(raw.metadata.camera_to_srgb[size_t(k)], srgb[size_t(k)], 2e-4) << "entry " << k;
        // Daylight: the balance that makes sRGB white (camera colour of the
        // rows of camera-from-sRGB) neutral, the smallest gain 1.
        std::array<double, 9> xyz_to_camera;
        for (int k = 0; k < 9; ++k) xyz_to_camera[size_t(k)] = test_color_matrix[size_t(k)];
        const std::array<double, 9> from_srgb = multiply3(xyz_to_camera, srgb_to_xyz);
        double day[3];
        for (int i = 0; i < 3; ++i) day[i] = 1 / (from_srgb[size_t(3 * i)] + from_srgb[size_t(3 * i + 1)] + from_srgb[size_t(3 * i + 2)]);
        const double low = std::min({day[0], day[1], day[2]});
        ASSERT_TRUE(raw.metadata.has_daylight);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(raw.metadata.daylight_gains[size_t(k)], day[k] / low, 1e-3) << k;
    }
}

TEST_F(camera_raw_reading, the_whole_sensor_frame_around_the_frame) {
    for (const raw_case &c : raw_cases)
        for (const bool in_process : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (in_process ? ", in this process" : ", in the decoder process"));
        const dng_picture p = make_picture(c);
        const std::string file = path(std::string(c.name) + ".dng");
        write_dng(file, p);
        io_options io;
        io.decode_raw_in_process = in_process;
        raw_file raw = raw_file::open(file, io);
        const raw_metadata &m = raw.metadata();
        EXPECT_EQ(m.raw_width, p.width);
        EXPECT_EQ(m.raw_height, p.height);
        // The frame's place in the sensor frame (LibRaw moves an active
        // area's odd first line to the next, even one itself).
        const expected_frame e = expect_frame(p, unity);
        EXPECT_EQ(m.top_margin + m.crop_top, e.top);
        EXPECT_EQ(m.left_margin + m.crop_left, e.left);
        raw.decode();
        const frame sensor = raw.sensor_samples();
        ASSERT_EQ(sensor.width, p.width);
        ASSERT_EQ(sensor.height, p.height);
        EXPECT_EQ(sensor.fourcc, raw.samples().fourcc);
        // The samples as written, masked lines included, and the frame a
        // part of the same memory.
        for (int32_t y = 0; y < p.height; ++y)
            ASSERT_TRUE(std::equal(p.samples.begin() + ptrdiff_t(size_t(y) * size_t(p.width)),
                                   p.samples.begin() + ptrdiff_t(size_t(y + 1) * size_t(p.width)),
                                   reinterpret_cast<const uint16_t *>(sensor.planes[0].row(y))))
                << "row " << y;
        EXPECT_EQ(raw.samples().planes[0].data, sensor.planes[0].row(e.top) + 2 * e.left);
    }
}

TEST_F(camera_raw_reading, as_shot_gains_are_at_least_1) {
    // A neutral brighter in blue than in green: the blue multiplier is the
    // smallest, and the gains are scaled so that it becomes 1.
    dng_picture p = make_picture(raw_cases[0]);
    p.as_shot_neutral = {{0.5f, 1.0f, 1.25f}};
    write_dng(path("blue.dng"), p);
    const camera_raw raw = read_camera_raw(path("blue.dng"), io_options(), 1, [](const camera_raw &) { return unity; });
    const float want[3] = {2.5f, 1.25f, 1.0f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(raw.metadata.as_shot_gains[size_t(k)], want[k], 1e-4) << k;
}

TEST_F(camera_raw_reading, unreadable_files_and_other_sensors_are_refused) {
    {
        std::ofstream(path("notes.dng")) << "not a raw file at all\n";
    }
    dng_picture linear = make_picture(raw_cases[0]);
    linear.linear = true;
    linear.samples.resize(linear.samples.size() * 3, 1000);
    write_dng(path("linear.dng"), linear);
    dng_picture six = make_picture(raw_cases[0]);  // a 6x6 tile of the X-Trans kind
    six.cfa_size = 6;
    six.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
               1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    write_dng(path("six.dng"), six);
    struct refusal {
        std::string file;
        const char *message;
        error_kind kind;
    };
    const refusal refusals[] = {
        {path("missing.dng"), "cannot read", error_kind::read_failed},
        {path("notes.dng"), "cannot read", error_kind::read_failed},
        {path("linear.dng"), "2x2 Bayer", error_kind::unsupported_input},
        {path("six.dng"), "X-Trans", error_kind::unsupported_input},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.file);
        try {
            read_camera_raw(r.file, io_options(), 1, [](const camera_raw &) { return unity; });
            ADD_FAILURE() << "read without complaint";
        } catch (const failure &e) {
            EXPECT_EQ(e.kind, r.kind);
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace korvan_camera_test
