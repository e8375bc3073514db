// Camera raw files built to crash, stall or fool the decoder: each fails
// alone with exit status 1 and a message, a batch goes on to the files after
// it and writes its summary, and nothing of the file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "camera/pictures/picture_io.h"
#include "camera/raw/tests/dng_writer.h"
#include "camera/raw/tests/hostile_files.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera_test;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

dng_picture small_picture() {
    dng_picture p;
    p.width = 32;
    p.height = 24;
    p.white = 4095;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) p.samples.push_back(uint16_t(300 + 50 * x + 30 * y));
    return p;
}

// How the decoder's end reads: a sanitizer build's worker reports its own
// crash and exits instead of dying of the signal.
#if defined(__SANITIZE_ADDRESS__)
const char crashed[] = "the raw decoder ended on ";
#else
const char crashed[] = "the raw decoder crashed on ";
#endif

using hostile_raw = scratch_test;

TEST_F(hostile_raw, files_that_crash_the_decoder_fail_alone_and_the_batch_goes_on) {
    write_dng(path("a.dng"), small_picture());
    write_dng(path("c.dng"), small_picture());
    put_bytes(path("s.cr2"), canon_raw({1, 0, 64}));
    put_bytes(path("t.cr2"), canon_raw({1, 64, 0}));
    put_bytes(path("r.avi"), nested_riff(200000));
    struct hostile {
        const char *file;
        const char *message;
    } cases[] = {
        // LibRaw divides by the slice widths, and recurses once per nested
        // chunk.
        {"s.cr2", "s.cr2 is damaged: its slice table gives a slice of width 0"},
        {"t.cr2", "t.cr2 is damaged: its slice table gives a slice of width 0"},
        {"r.avi", crashed},
    };
    for (const hostile &h : cases) {
        SCOPED_TRACE(h.file);
        const program_result r = run_filter({"develop", path(h.file), "-o", path("x.png")}, "", "/dev/null",
                                            {20, 60, 0, 0});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, h.message)) << r.err;
        EXPECT_FALSE(file_exists(path("x.png")));
    }
    const program_result batch =
        run_filter({"develop", "--out-dir", path("out"), "--json", path("s.json"), path("a.dng"), path("s.cr2"),
                    path("r.avi"), path("c.dng")},
                   "", "/dev/null", {30, 90, 0, 0});
    EXPECT_EQ(batch.exit_code, 1) << batch.err;
    EXPECT_TRUE(file_exists(path("out/a.png")));
    EXPECT_TRUE(file_exists(path("out/c.png")));
    const std::string json = read_text(path("s.json"));
    EXPECT_TRUE(contains(json, "\"written\": 2")) << json;
    EXPECT_TRUE(contains(json, "\"failed\": 2")) << json;
}

TEST_F(hostile_raw, a_decoder_that_crashes_stalls_or_vanishes_is_an_error_for_that_file) {
    write_dng(path("a.dng"), small_picture());
    struct fault {
        const char *injected;
        const char *message;
    } faults[] = {
        {"crash@open", crashed},
        {"abort@decode", "; the file is damaged or built to crash it"},
        {"spin@decode", "the raw decoder took more than 1 s of processor time on "},
        {"sleep@open", "the raw decoder did not finish " },
        {"exit@decode", "without a result (exit status 3)"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.injected);
        const program_result r =
            run_filter({"develop", "--decode-seconds", "1", path("a.dng"), "-o", path("a.png")},
                       std::string("KORVAN_RAW_DECODER_FAULT=") + f.injected, "/dev/null", {20, 60, 0, 0});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, f.message)) << r.err;
        EXPECT_FALSE(file_exists(path("a.png")));
    }
    // Decoded in the program itself, a trusted file develops the same.
    ASSERT_EQ(run_filter({"develop", path("a.dng"), "-o", path("isolated.png")}).exit_code, 0);
    const program_result local = run_filter({"develop", "--decode-in-process", path("a.dng"), "-o", path("local.png")},
                                            "KORVAN_RAW_DECODER_FAULT=crash@open");
    ASSERT_EQ(local.exit_code, 0) << local.err;
    EXPECT_EQ(read_text(path("local.png")), read_text(path("isolated.png")));
    const program_result missing =
        run_filter({"develop", path("a.dng"), "-o", path("a.png")}, "KORVAN_RAW_DECODER=/nowhere/decoder");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(contains(missing.err, "the raw decoder /nowhere/decoder cannot be started")) << missing.err;
}

TEST_F(hostile_raw, files_that_would_develop_memory_or_nothing_are_refused) {
    // A visible area that reaches past the frame (rows 20 to 64 of 48).
    dng_picture outside = small_picture();
    outside.active_area = {20, 0, 44, 32};
    write_dng(path("outside.dng"), outside);
    // Length alone: LibRaw's table of headerless sensor dumps knows 307,200
    // and 786,432 bytes; a PNG padded to such a length is still a PNG.
    put_bytes(path("noise.raw"), random_bytes(307200, 3));
    put_bytes(path("avt.raw"), random_bytes(786432, 4));
    korvan_camera::write_picture(path("small.png"), numbered_picture(16, 16, 3, 8), korvan_camera::file_format::png,
                                 korvan_camera::io_options());
    std::vector<uint8_t> png = file_bytes(path("small.png"));
    png.resize(307200);
    put_bytes(path("padded.png"), png);
    put_bytes(path("smal.raw"), smal_file(200000, 1000, 1000));
    struct refused {
        const char *file;
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"outside.dng", {}, "has a visible area (32x24 from row 20, column 0) that reaches past its 32x24 raw frame"},
        {"outside.dng", {"--decode-in-process"}, "that reaches past its 32x24 raw frame"},
        {"noise.raw", {}, "noise.raw has no camera raw header; only its length (307200 bytes) matches a headerless"},
        {"avt.raw", {}, "only its length (786432 bytes) matches a headerless AVT F-080C sensor dump"},
        {"padded.png", {}, "padded.png is a PNG picture, not a camera raw file"},
        {"padded.png", {"--headerless-raw"}, "padded.png is a PNG picture, not a camera raw file"},
        {"smal.raw", {}, "is a SMaL file, which is not read"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = {"develop"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path(c.file), "-o", path("x.png")});
        const program_result r = run_filter(args, "", "/dev/null", {20, 60, 0, 0});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(file_exists(path("x.png")));
    }
    // Asked for, a headerless dump is read.
    EXPECT_EQ(run_filter({"develop", "--headerless-raw", path("noise.raw"), "-o", path("x.png")}).exit_code, 0);

    // Pages of the frame the decoder never wrote are damage (developed as
    // the zeros they hold when accepted).
    dng_picture big = small_picture();
    big.width = 256;
    big.height = 64;
    big.samples.assign(256 * 64, 2000);
    write_dng(path("big.dng"), big);
    const program_result holed = run_filter({"develop", path("big.dng"), "-o", path("x.png")},
                                            "KORVAN_RAW_DECODER_FAULT=hole@decode");
    EXPECT_EQ(holed.exit_code, 1);
    EXPECT_TRUE(contains(holed.err, "big.dng is damaged: the decoder left part of the picture unwritten")) << holed.err;
    const program_result accepted = run_filter(
        {"develop", "--accept-damaged", "--wb", "none", "--matrix", "none", path("big.dng"), "-o", path("x.png")},
        "KORVAN_RAW_DECODER_FAULT=hole@decode");
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_TRUE(contains(accepted.err, "warning: " + path("big.dng") + " is damaged")) << accepted.err;
}

// A camera that names itself with terminal commands, in a file whose name
// holds them too and bytes that are not UTF-8: every message shows them
// escaped, and the summary is valid JSON.
TEST_F(hostile_raw, names_from_files_cannot_command_the_terminal_or_break_the_summary) {
    write_dng(path("plain.dng"), small_picture());
    std::vector<uint8_t> bytes = file_bytes(path("plain.dng"));
    const std::string model = "Written Frame", hostile = "\x1b[2J\xffWritten ";
    ASSERT_EQ(model.size(), hostile.size());
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), model.begin(), model.end())) != bytes.end();)
        at = std::copy(hostile.begin(), hostile.end(), at);
    const std::string name = path("e\x1b]0;x\x07\xfe.dng");
    put_bytes(name, bytes);
    const program_result r = run_filter({"develop", "--out-dir", path("out"), "--json", path("s.json"), name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string &text : {r.out, r.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
    EXPECT_TRUE(contains(r.out, "\\x1b[2J\\xffWritten")) << r.out;
    EXPECT_TRUE(contains(r.err, "e\\x1b]0;x\\x07\\xfe.dng")) << r.err;
    // Plain ASCII without control characters but line ends: valid UTF-8,
    // and so valid JSON text.
    const std::string json = read_text(path("s.json"));
    EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }))
        << json;
    EXPECT_TRUE(contains(json, "e\\u001b]0;x\\u0007\\\\xfe.dng")) << json;
}

}  // namespace
}  // namespace korvan_cli_test
