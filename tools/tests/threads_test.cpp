// korvan-filter --threads: every command that runs a transform gives the
// same bytes on one thread and on many (frames cut into stripes by the
// host runner), with the real module; bad thread counts are usage errors.
#include <gtest/gtest.h>

#include "camera/files/file_io.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using threads_option = scratch_test;

TEST_F(threads_option, every_command_gives_the_same_bytes_on_any_thread_count) {
    // Sizes with odd heights where the command allows them, so the last
    // stripe is not like the others.
    write_bytes("yuv8.raw", random_bytes(3 * 61 * 37, 1));
    write_bytes("yuv16.raw", random_bytes(2 * 3 * 45 * 29, 2));
    write_bytes("mosaic.raw", random_bytes(64 * 38, 3));
    write_bytes("mosaic_odd.raw", random_bytes(41 * 33, 4));
    struct command_case {
        const char *what;
        std::vector<std::string> args;  // output appended
    } cases[] = {
        {"yuv2rgb 8-bit", {"yuv2rgb", "--size", "61x37", "--depth", "8", "--format", "BGR4", path("yuv8.raw")}},
        {"yuv2rgb 16-bit", {"yuv2rgb", "--size", "45x29", "--depth", "16", "--format", "RGB6", path("yuv16.raw")}},
        {"demosaic", {"demosaic", "--pattern", "GRBG", "--size", "64x38", "--saturation", "1.3", path("mosaic.raw")}},
        {"demosaic --fast",
         {"demosaic", "--fast", "--pattern", "RGGB", "--size", "41x33", "--smooth-green", path("mosaic_odd.raw")}},
        {"filter", {"filter", "--size", "61x37", "--depth", "8", "--sharpen", "6", "--denoise", "9", path("yuv8.raw")}},
    };
    for (const command_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> first;
        for (const char *threads : {"1", "3", "16"}) {
            std::vector<std::string> args = c.args;
            const std::string out = path(std::string("out") + threads + ".raw");
            for (const std::string &w : {std::string("--threads"), std::string(threads), std::string("-o"), out})
                args.push_back(w);
            const program_result r = run_filter(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const std::vector<uint8_t> got = korvan_camera::read_file(out, 1 << 24);
            if (first.empty())
                first = got;
            else
                EXPECT_TRUE(got == first) << "--threads " << threads << " differs from --threads 1";
        }
        EXPECT_FALSE(first.empty());
    }
}

TEST_F(threads_option, bad_counts_are_usage_errors) {
    write_bytes("yuv8.raw", random_bytes(3 * 16 * 2, 1));
    for (const char *threads : {"0", "-2", "1025", "four", ""}) {
        const program_result r = run_filter({"yuv2rgb", "--size", "16x2", "--depth", "8", "--threads", threads,
                                             path("yuv8.raw"), "-o", path("out.png")});
        EXPECT_EQ(r.exit_code, 2) << "--threads \"" << threads << "\": " << r.err;
        EXPECT_FALSE(file_exists(path("out.png")));
    }
}

}  // namespace
}  // namespace korvan_cli_test
