// Bayer mosaics and pattern names in the camera library follow the format
// registry's colour orders, and a code that is no Bayer format makes no
// mosaic (the module itself reads every unknown code as G B / R G; a
// mosaic made for one would silently take some order).
#include <gtest/gtest.h>

#include <string>

#include "camera/files/error.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "formats/format_registry.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

TEST(bayer_mosaics, every_site_keeps_the_colour_of_its_order) {
    for (const int depth : {8, 16})
        for (const korvan::bayer_order &o : korvan::bayer_orders) {
            const uint32_t code = korvan::bayer_fourcc(o.phase, depth);
            SCOPED_TRACE(fourcc_text(code));
            EXPECT_EQ(korvan::bayer_phase_from_fourcc(code), o.phase);
            EXPECT_EQ(bayer_phase_named(o.name), int(o.phase));
            EXPECT_EQ(bayer_phase_named(fourcc_text(code)), int(o.phase));
            EXPECT_EQ(korvan::bayer_phase_of_row(korvan::bayer_site_colour(o.phase, 0, 0),
                                                 korvan::bayer_site_colour(o.phase, 0, 1)),
                      o.phase);
            // Red 10, green 20, blue 30 everywhere: each site shows its colour.
            image rgb(6, 4, 3, 8);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    for (int c = 0; c < 3; ++c) rgb.pixel<uint8_t>(x, y)[c] = uint8_t(10 * (c + 1));
            const image m = mosaic_from_rgb(rgb, code, 8);
            int seen[3] = {0, 0, 0};
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 6; ++x) {
                    const int c = korvan::bayer_site_colour(o.phase, y, x);
                    EXPECT_EQ(*m.pixel<uint8_t>(x, y), 10 * (c + 1)) << x << ", " << y;
                    ++seen[c];
                }
            EXPECT_EQ(seen[0], 6);
            EXPECT_EQ(seen[1], 12);
            EXPECT_EQ(seen[2], 6);
        }
}

TEST(bayer_mosaics, codes_that_are_no_bayer_format_make_no_mosaic) {
    const image rgb(4, 4, 3, 8);
    for (const char *code : {"BGR3", "Y800", "XXXX"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(korvan::bayer_phase_from_fourcc(korvan::fourcc(code)), bayer_phase_gb);
        EXPECT_EQ(bayer_phase_named(code), -1);
        try {
            mosaic_from_rgb(rgb, korvan::fourcc(code));
            ADD_FAILURE() << "made a mosaic";
        } catch (const failure &f) {
            EXPECT_EQ(f.kind, error_kind::invalid_argument);
        }
    }
}

}  // namespace
}  // namespace korvan_camera_test
