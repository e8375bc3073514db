// The built korvan-filter, run as a user runs it: exit codes, messages and
// the files it leaves. Where the outcome depends on what the module offers,
// the tests expect what the table of offered pairs below says, and a test
// checks the module's selectors against that table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/test_chart.h"
#include "camera/pictures/png_io.h"
#include "formats/format_registry.h"
#include "korvan_img_filter.h"
#include "tools/cli_options.h"
#include "tools/module_host.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

// The pairs the module offers for the program's commands, with the smallest
// frame each is offered for, written out here rather than asked of the
// module: a selector that wrongly refused a pair must fail the tests, not
// steer them. Each row offers every destination for every source.
struct offered_pairs_row {
    // Compared for equality in module_offers, so one transform can take several rows when its
    // limits differ by format, as the plane filter does with four.
    int slot;
    std::vector<uint32_t> sources, destinations;
    // The limits are inclusive: at a min_width of 18 a frame 18 wide is accepted and one 17 wide
    // refused. Width and height are tested separately, so both must reach their own minimum.
    int32_t min_width, min_height;
    // When set, width and height must both be even on top of the minimums. A 7x4 frame passes the
    // 6x4 minimum of the high-quality demosaic and is still refused for its odd width.
    bool even_sizes;
};
// The 8-bit mosaic codes. They serve as sources in the table and again as both sources and
// destinations in the selector test, so a code dropped here is neither expected nor asked about.
const std::vector<uint32_t> bayer8 = {KORVAN_FOURCC_BA81, KORVAN_FOURCC_GBRG, KORVAN_FOURCC_GRBG,
                                      KORVAN_FOURCC_RGGB};
const std::vector<uint32_t> bayer16 = {KORVAN_FOURCC_BG16, KORVAN_FOURCC_GB16, KORVAN_FOURCC_BA16,
                                       KORVAN_FOURCC_RG16};
// The lowest int32_t makes the >= test in module_offers true for every size, zero and negative
// ones included. The table thereby claims that the 8-bit plane filter is offered even at 32x-1,
// which a minimum of 0 or 1 would not say.
constexpr int32_t no_minimum = INT32_MIN;
// A row stands for the full product of its two lists, so pairs with different limits or different
// partners need rows of their own: 8-bit YUV reaches BGR3 and BGR4 but not RGB6, and from 16 wide,
// while 16-bit YUV reaches all three at any size. A pair found in no row counts as refused. No
// pair occurs twice within a slot; module_offers relies on that when it stops at the first match.
const offered_pairs_row offered_pairs[] = {
    {korvan_slot_demosaic_hq, bayer8, {KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_YU8P}, 6, 4, true},
    {korvan_slot_demosaic_hq, bayer16, {KORVAN_FOURCC_RGB6, KORVAN_FOURCC_YUGP}, 6, 4, true},
    {korvan_slot_demosaic_fast, bayer8, {KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BGR4}, 18, 2, false},
    {korvan_slot_yuv_to_rgb, {KORVAN_FOURCC_YUGP}, {KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_RGB6},
     no_minimum, no_minimum, false},
    {korvan_slot_yuv_to_rgb, {KORVAN_FOURCC_YU8P}, {KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BGR4}, 16, no_minimum, false},
    {korvan_slot_plane_filter, {KORVAN_FOURCC_YU8P}, {KORVAN_FOURCC_YU8P}, 32, no_minimum, false},
    {korvan_slot_plane_filter, {KORVAN_FOURCC_YUGP}, {KORVAN_FOURCC_YUGP}, 8, no_minimum, false},
    {korvan_slot_plane_filter, {KORVAN_FOURCC_Y800}, {KORVAN_FOURCC_Y800}, 32, no_minimum, false},
    {korvan_slot_plane_filter, {KORVAN_FOURCC_Y16}, {KORVAN_FOURCC_Y16}, 8, no_minimum, false},
};

// Answers from the table alone, without asking the module. The destination comes before the
// source, the order that module_host's select also takes; both are plain uint32_t codes, so the
// compiler would not notice them swapped.
bool module_offers(int slot, uint32_t dst, uint32_t src, int32_t width, int32_t height) {
    auto listed = [](const std::vector<uint32_t> &codes, uint32_t c) {
        return std::find(codes.begin(), codes.end(), c) != codes.end();
    };
    // The first row that lists the pair gives the final answer, even when it is a refusal for
    // size; later rows are not consulted. For the fast demosaic of GRBG to BGR3, 17x6 ends here
    // with false (17 < 18) and 33x6 with true, since that row does not ask for even sizes.
    for (const offered_pairs_row &p : offered_pairs)
        if (p.slot == slot && listed(p.sources, src) && listed(p.destinations, dst))
            return width >= p.min_width && height >= p.min_height &&
                   (!p.even_sizes || (width % 2 == 0 && height % 2 == 0));
    // Reached when no row of the slot lists the pair, such as 8-bit YUV to RGB6: refused at
    // whatever size.
    return false;
}

// Every pair among the formats the program uses, at sizes on both sides of
// each minimum and of both parities: the module's selectors answer as the
// table says.
TEST(offered_pairs, the_module_offers_exactly_the_pairs_of_the_table) {
    // Mosaic codes are added below, so each code is tried on both sides of a conversion. Senseless
    // pairs such as BGR3 to RGGB are wanted here: the module has to refuse them, as the table does
    // by not listing them.
    std::vector<uint32_t> formats = {KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_Y800,
                                     KORVAN_FOURCC_Y16,  KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BGR4,
                                     KORVAN_FOURCC_RGB6};
    formats.insert(formats.end(), bayer8.begin(), bayer8.end());
    formats.insert(formats.end(), bayer16.begin(), bayer16.end());
    // Neighbouring entries isolate one rule each. For the high-quality demosaic, 6x4 is the
    // smallest accepted frame, 6x3 fails on height and 7x4 on parity. 17x2 against 18x2 and 18x1
    // against 18x2 bracket the fast demosaic, 15 against 16 the 8-bit YUV conversion, 31 against
    // 32 and 7 against 8 the plane filters. The zero and negative heights check the rows that have
    // no minimum height. A new limit in the table needs a size on either side of it here.
    const int32_t sizes[][2] = {{1, 1}, {5, 4}, {6, 3}, {6, 4}, {7, 4}, {15, 1}, {16, 1},
                                {17, 2}, {18, 1}, {18, 2}, {19, 3}, {31, 3}, {32, 3}, {7, 0}, {8, 0}, {32, -1}, {0, 0}, {640, 480}};
    for (int slot : {korvan_slot_demosaic_hq, korvan_slot_demosaic_fast, korvan_slot_plane_filter,
                     korvan_slot_yuv_to_rgb})
        for (uint32_t dst : formats)
            for (uint32_t src : formats)
                for (const auto &size : sizes) {
                    // With four nested loops over slots, formats and sizes, a bare failure would
                    // not tell which combination broke; the trace names it.
                    SCOPED_TRACE(testing::Message() << "slot " << slot << " " << fourcc_name(src) << " -> "
                                                    << fourcc_name(dst) << " at " << size[0] << "x" << size[1]);
                    // This asks the module from within the test process, not through the program.
                    // What select returns is reduced to whether it is set, since only offered or
                    // refused is compared.
                    EXPECT_EQ(bool(module_host::get().select(slot, dst, src, size[0], size[1])),
                              module_offers(slot, dst, src, size[0], size[1]));
                }
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(program_help, overview_and_every_command) {
    const program_result overview = run_filter({"--help"});
    EXPECT_EQ(overview.exit_code, 0);
    // A command added to the program has to be added to this list too, or its help goes unchecked.
    // The name must appear in the overview, and both ways of asking for help must lead to the
    // usage line of that same command.
    for (const char *name : {"yuv2rgb", "demosaic", "mosaic", "filter", "develop", "demo"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(contains(overview.out, name));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{name, "--help"}, std::vector<std::string>{"help", name}}) {
            const program_result r = run_filter(args);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_TRUE(contains(r.out, std::string("usage: korvan-filter ") + name)) << r.out;
        }
    }
    const program_result version = run_filter({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(contains(version.out, "korvan-filter ")) << version.out;
    // The exit codes of the help, and the copy of them in the program's reference.
    const std::string codes = overview.out.substr(overview.out.find("exit status:\n") + 13);
    EXPECT_TRUE(contains(codes, "  1  an input could not be read")) << codes;
    // The text after the heading \"exit status:\" and its newline, 13 characters, is taken up to
    // the end of the help. The exit codes must therefore stay the last section of the overview,
    // and docs/cli.md must hold them character for character inside a fenced block.
    EXPECT_TRUE(contains(read_text(std::string(KORVAN_SOURCE_DIR) + "/docs/cli.md"),
                         "Exit status:\n\n```\n" + codes + "```\n"))
        << "docs/cli.md must list the exit codes as the help does:\n" << codes;
    // Called without arguments the program prints its usage too, but to the error stream and with
    // exit code 2, unlike --help, which succeeds and prints to standard output.
    const program_result bare = run_filter({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_TRUE(contains(bare.err, "usage: korvan-filter"));
    const program_result unknown = run_filter({"sharpen"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(contains(unknown.err, "unknown command \"sharpen\"")) << unknown.err;
    // No command name is close to \"sharpen\", so a suggestion would only mislead. The two swapped
    // letters of \"demosiac\" below are close enough to get one.
    EXPECT_FALSE(contains(unknown.err, "did you mean")) << unknown.err;
    const program_result slip = run_filter({"demosiac"});
    EXPECT_EQ(slip.exit_code, 2);
    EXPECT_TRUE(contains(slip.err, "unknown command \"demosiac\" (did you mean \"demosaic\"?)"))
        << slip.err;
}

using program_usage = scratch_test;

TEST_F(program_usage, bad_command_lines_exit_2_with_the_reason) {
    // 96 zero bytes are exactly three 8-bit planes of 16x2, so the yuv2rgb lines that give this
    // size and depth cannot fail on the file's length.
    write_bytes("in.yuv", std::vector<uint8_t>(3 * 16 * 2));
    const std::string in = path("in.yuv");
    const std::string out = path("out.png");
    struct bad_line {
        std::vector<std::string> args;
        const char *message;
    };
    // Each line has one mistake that its message must name. The demosaic lines pass in.yuv without
    // --size, which is no readable mosaic; that they still end with 2 and not 1 shows that the
    // options are judged before the input is. Entries are counted from 0, so the bad ninth matrix
    // value is \"matrix entry 8\". The line with --smooth-green and no method is refused because
    // the default method is the --hq one. 1e-50 is a valid number but too small for a normal
    // float.
    const bad_line lines[] = {
        {{"yuv2rgb", "--depth", "8", in, "-o", out}, "missing option --size"},
        {{"yuv2rgb", "--size", "16x", "--depth", "8", in, "-o", out}, "size must be"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "12", in, "-o", out}, "--depth must be one of 8, 16"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "8", "--format", "RGB3", in, "-o", out},
         "--format must be one of BGR3, BGR4, RGB6"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "8", in}, "missing option --output"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "8", "-o", out}, "missing the input file"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "8", in, in, "-o", out}, "one input file only"},
        {{"yuv2rgb", "--size", "16x2", "--depth", "8", "--gamma", "2", in, "-o", out},
         "unknown option --gamma"},
        {{"yuv2rgb", "--sise", "16x2", "--depth", "8", in, "-o", out},
         "unknown option --sise (did you mean --size?)"},
        {{"demosaic", "--fast", "--pattern", "RGBG", in, "-o", out},
         "--pattern must be a colour order: rggb, bggr, grbg, gbrg, or a FourCC"},
        {{"demosaic", "--fast", "--pattern", "RGGB", "--format", "RGB6", in, "-o", out},
         "--format must be one of BGR3, BGR4"},
        {{"demosaic", "--fast", "--pattern", "RGGB", "--matrix", "64,0,0,0,64,0,0,0", in, "-o", out},
         "nine comma-separated values"},
        {{"demosaic", "--fast", "--pattern", "RGGB", "--matrix", "64,0,0,0,64,0,0,0,99999", in,
          "-o", out},
         "matrix entry 8"},
        {{"demosaic", "--hq", "--fast", "--pattern", "RGGB", in, "-o", out}, "choose one demosaic"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--smooth-green", in, "-o", out},
         "--smooth-green is an option of --fast"},
        {{"demosaic", "--fast", "--pattern", "RGGB", "--saturation", "2", in, "-o", out},
         "--saturation is an option of --hq"},
        {{"demosaic", "--pattern", "RGGB", "--smooth-green", in, "-o", out},
         "--smooth-green is an option of --fast"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--depth", "16", "--format", "BGR4", in, "-o", out},
         "--format BGR4 is 8-bit output, not --depth 16"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--format", "YUGp", in, "-o", out},
         "\"YUGp\" (16-bit planar YUV, full-size chroma) is planar YUV: write it to a .raw or .yuv file"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--gains", "1,1", in, "-o", out},
         "--gains needs 3 comma-separated numbers"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--hue", "quarter", in, "-o", out}, "--hue must be a number"},
        {{"demosaic", "--hq", "--pattern", "RGGB", "--gains", "1e-50,1,1", in, "-o", out},
         "--gains entry 0 is out of range: \"1e-50\"; numbers of magnitude 1.2e-38 to 3.4e38, or 0, are taken"},
        {{"mosaic", in, "-o", out}, "missing option --pattern"},
        {{"mosaic", "--pattern", "RGGB", "--depth", "12", in, "-o", out}, "--depth must be one of 8, 16"},
        {{"demo", "--runs", "0"}, "--runs must be"},
        {{"demo", "extra"}, "no file arguments"},
    };
    for (const bad_line &line : lines) {
        SCOPED_TRACE(line.message);
        const program_result r = run_filter(line.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(contains(r.err, line.message)) << r.err;
    }
    // After all the lines the folder still holds the input alone: a refused command line leaves
    // neither an output nor a temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"in.yuv"});
}

using program_yuv2rgb = scratch_test;

// Every depth and format, at a size that each rule of slot 6 accepts
// (width 20 >= 16) and at one the 8-bit rule refuses (width 8).
TEST_F(program_yuv2rgb, writes_a_png_exactly_when_the_module_offers_the_pair) {
    // Of the twelve combinations four are refused: 8-bit input to RGB6 at width 20, and all three
    // formats from 8-bit input at width 8. 16-bit input has no minimum width and converts at both.
    for (int32_t width : {20, 8}) {
        for (int depth : {8, 16}) {
            const int32_t height = 3;
            const uint32_t src = depth == 8 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_YUGP;
            std::vector<uint8_t> bytes(packed_size(src, width, height), 0x80);
            write_bytes("in.yuv", bytes);
            for (const char *format : {"BGR3", "BGR4", "RGB6"}) {
                SCOPED_TRACE(testing::Message() << width << " wide, " << depth << " bits, " << format);
                // Each combination writes under its own name, so the check that a refused pair
                // leaves no file cannot be misled by the output of an earlier one.
                const std::string out = path(std::to_string(width) + "_" + std::to_string(depth) +
                                             "_" + format + ".png");
                const program_result r = run_filter({"yuv2rgb", "--size", std::to_string(width) + "x3",
                                                     "--depth", std::to_string(depth), "--format",
                                                     format, path("in.yuv"), "-o", out});
                // The table decides which outcome is demanded, so both directions are tested: an
                // offered pair must give a picture, and a pair that is not offered must end with
                // exit code 3 and no file.
                if (module_offers(korvan_slot_yuv_to_rgb, fourcc_of(format), src, width, height)) {
                    ASSERT_EQ(r.exit_code, 0) << r.err;
                    EXPECT_TRUE(contains(r.out, "wrote " + out)) << r.out;
                    const image png = read_png(out, io_options());
                    EXPECT_EQ(png.width, width);
                    EXPECT_EQ(png.height, height);
                    EXPECT_EQ(png.channels, 3);  // never an alpha channel, even from BGR4
                    EXPECT_EQ(png.depth, std::string(format) == "RGB6" ? 16 : 8);
                } else {
                    EXPECT_EQ(r.exit_code, 3) << r.err;
                    EXPECT_TRUE(contains(r.err, "does not convert")) << r.err;
                    EXPECT_FALSE(file_exists(out));
                }
            }
        }
    }
    // 8-bit YUV to RGB6 and 8-bit rows narrower than 16 are never offered.
    EXPECT_FALSE(module_offers(korvan_slot_yuv_to_rgb, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_YU8P, 20, 3));
    // These two checks guard the table itself. If it were loosened to offer these pairs, the loop
    // above would no longer expect these refusals.
    EXPECT_FALSE(module_offers(korvan_slot_yuv_to_rgb, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_YU8P, 8, 3));
}

TEST_F(program_yuv2rgb, bad_inputs_fail_and_leave_any_old_output_untouched) {
    write_bytes("out.png", {'o', 'l', 'd'});
    // 191 bytes, one short of the 3 x 16 x 4 = 192 that a 16x4 frame of 8-bit planes takes.
    write_bytes("short.yuv", std::vector<uint8_t>(3 * 16 * 4 - 1));
    const std::string out = path("out.png");
    const program_result missing = run_filter(
        {"yuv2rgb", "--size", "16x4", "--depth", "8", path("none.yuv"), "-o", out});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(contains(missing.err, "cannot open " + path("none.yuv"))) << missing.err;

    struct wrong_size {
        const char *size;
        const char *depth;
        const char *message;
    };
    // The same 191-byte file is wrong in both directions: too short for 16x4 at 8 bits (192) and
    // at 16 bits (384), and too long for 16x3 (3 x 48 = 144). Surplus bytes are refused like
    // missing ones, since they mean that the size or depth given does not describe the file.
    for (const wrong_size &w : {wrong_size{"16x4", "8", "has 191 bytes; a 16x4 frame of three 8-bit planes needs 192"},
                                wrong_size{"16x4", "16", "16-bit planes needs 384"},
                                wrong_size{"16x3", "8", "a 16x3 frame of three 8-bit planes needs 144"}}) {
        SCOPED_TRACE(w.message);
        const program_result r = run_filter(
            {"yuv2rgb", "--size", w.size, "--depth", w.depth, path("short.yuv"), "-o", out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, w.message)) << r.err;
    }
    // The output name existed before each of the four failing runs. Its old content must survive
    // them, so the program may not truncate or replace the file before the input has proved good.
    EXPECT_EQ(read_text(out), "old");
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.png", "short.yuv"}));
}

TEST_F(program_yuv2rgb, unwritable_outputs_fail_without_leftovers) {
    const uint32_t src = KORVAN_FOURCC_YUGP;
    // 48 bytes: three planes of 4x2 samples, two bytes each. A frame this small works because
    // 16-bit YUV has no minimum size, so the only thing left to fail is the writing.
    write_bytes("in.yuv", std::vector<uint8_t>(packed_size(src, 4, 2)));
    write_bytes("plain_file", {'x'});
    std::filesystem::create_directory(path("folder"));
    // Three ways in which a path cannot be written: its parent folders do not exist, it names an
    // existing folder, and its parent is a plain file. The program must neither create the missing
    // folders nor leave anything inside the existing one, which the checks after the loop confirm.
    for (const std::string &out : {path("no/such/folder/out.png"), path("folder"),
                                   path("plain_file/out.png")}) {
        SCOPED_TRACE(out);
        const program_result r =
            run_filter({"yuv2rgb", "--size", "4x2", "--depth", "16", path("in.yuv"), "-o", out});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "cannot write " + out)) << r.err;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "in.yuv", "plain_file"}));
    EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
}

TEST_F(program_yuv2rgb, module_is_found_beside_the_program_or_through_the_environment) {
    write_bytes("in.yuv", std::vector<uint8_t>(packed_size(KORVAN_FOURCC_YUGP, 4, 2)));
    // A complete and valid command line, kept the same for all runs, so that the outcome depends
    // on the environment alone.
    const std::vector<std::string> args = {"yuv2rgb", "--size", "4x2", "--depth", "16",
                                           path("in.yuv"), "-o", path("out.png")};
    // The second argument of run_filter sets or removes environment variables in the notation of
    // the env command: NAME=value here, and -u NAME further down.
    const program_result lost = run_filter(args, "KORVAN_MODULE=" + path("nowhere.so"));
    EXPECT_EQ(lost.exit_code, 4);
    // The message must name the path that was tried. The hint to set KORVAN_MODULE is only of use
    // when the variable is not set, so here it must be left out.
    EXPECT_TRUE(contains(lost.err, "cannot load the filter module " + path("nowhere.so"))) << lost.err;
    EXPECT_FALSE(contains(lost.err, "set KORVAN_MODULE")) << lost.err;  // it is set
    // A regular file that exists but is no shared library: it passes a check for presence and has
    // to fail when loaded, with the same exit code 4 as a missing module.
    write_bytes("fake.so", {'n', 'o', 't'});
    EXPECT_EQ(run_filter(args, "KORVAN_MODULE=" + path("fake.so")).exit_code, 4);
    EXPECT_FALSE(file_exists(path("out.png")));
    // A FIFO is refused without being opened, which would wait for ever.
    ASSERT_EQ(mkfifo(path("fifo.so").c_str(), 0600), 0);
    const program_result fifo = run_filter(args, "KORVAN_MODULE=" + path("fifo.so"), "/dev/null", {10, 20, 0, 0});
    EXPECT_EQ(fifo.exit_code, 4);
    EXPECT_TRUE(contains(fifo.err, path("fifo.so") + ": not a regular file")) << fifo.err;
    // Asking for the version has to work without a usable module. The same FIFO that stops a
    // conversion with 4 is only reported here, and the exit code stays 0.
    const program_result version = run_filter({"--version"}, "KORVAN_MODULE=" + path("fifo.so"), "/dev/null", {10, 20, 0, 0});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(contains(version.out, "module not loaded: ")) << version.out;

    // With the variable removed the program has to find the module beside itself. This is the one
    // run here that must succeed, and it also shows that the arguments used above were good, so
    // those failures came from the module path.
    const program_result beside = run_filter(args, "-u KORVAN_MODULE");
    EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

TEST_F(program_yuv2rgb, variant_is_forced_by_option_or_environment_and_named_by_version) {
    write_bytes("in.yuv", std::vector<uint8_t>(packed_size(KORVAN_FOURCC_YUGP, 4, 2)));
    const std::vector<std::string> args = {"yuv2rgb", "--size", "4x2", "--depth", "16", path("in.yuv"), "-o",
                                           path("out.png")};
    // The option is appended after the input and output, so this also relies on options being
    // taken behind file arguments. KORVAN_VARIANT is removed for the run, leaving the option as
    // the sole source of the choice.
    std::vector<std::string> forced = args;
    forced.insert(forced.end(), {"--variant", KORVAN_BASE_VARIANT});
    EXPECT_EQ(run_filter(forced, "-u KORVAN_VARIANT").exit_code, 0);
    // Each pair names the unknown variant in one place only: first as an option with the variable
    // removed, then in the variable with a null option, for which no --variant is added.
    for (const auto &[option, env] : {std::pair<const char *, const char *>{"avx9", "-u KORVAN_VARIANT"},
                                      {nullptr, "KORVAN_VARIANT=avx9"}}) {
        std::vector<std::string> words = args;
        if (option) words.insert(words.end(), {"--variant", option});
        // The forced run above succeeded and left out.png behind; without this removal the check
        // below would find that file and fail.
        std::filesystem::remove(path("out.png"));
        const program_result r = run_filter(words, env);
        EXPECT_EQ(r.exit_code, 4) << env;
        EXPECT_TRUE(contains(r.err, "unknown module variant \"avx9\"")) << r.err;
        EXPECT_FALSE(file_exists(path("out.png")));
    }
    const program_result version = run_filter({"--version"}, "KORVAN_VARIANT=" KORVAN_BASE_VARIANT);
    EXPECT_EQ(version.exit_code, 0);
    // The version text names the variant in use, which shows that the environment variable took
    // effect and was not merely tolerated.
    EXPECT_TRUE(contains(version.out, "variant " KORVAN_BASE_VARIANT)) << version.out;
    std::vector<std::string> empty = args;
    empty.insert(empty.end(), {"--variant", ""});
    const program_result none = run_filter(empty);
    // An empty name is a mistake in the command line and ends with 2, whereas a well-formed name
    // that the module does not know ends with 4.
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_TRUE(contains(none.err, "--variant takes the name of a variant of the module, not \"\"")) << none.err;
}

using program_bayer = scratch_test;

TEST_F(program_bayer, mosaic_png_and_raw_hold_the_pattern_colours) {
    // The source is deliberately wider than what a mosaic takes, with an alpha channel and 16-bit
    // samples. The program has to reduce it to 8-bit RGB first, and to_rgb8 below supplies the
    // values expected of that.
    const image picture = numbered_picture(6, 4, 4, 16);  // 16-bit RGBA
    write_png(path("colour.png"), picture, io_options());
    const image rgb8 = to_rgb8(picture);
    for (const std::string &pattern : bayer_pattern_names()) {
        SCOPED_TRACE(pattern);
        const program_result png = run_filter(
            {"mosaic", "--pattern", pattern, path("colour.png"), "-o", path("m.png")});
        ASSERT_EQ(png.exit_code, 0) << png.err;
        const image m = read_png(path("m.png"), io_options());
        ASSERT_EQ(m.channels, 1);
        ASSERT_EQ(m.depth, 8);
        const int phase = korvan::bayer_phase_from_fourcc(fourcc_of(pattern));
        // bayer_site_colour gives the channel, R, G or B as 0 to 2, that the pattern keeps at a
        // site. It takes the row before the column while pixel_of takes x before y. Swapping them
        // would go unnoticed for RGGB and BGGR, which are symmetric about the diagonal, but would
        // exchange GRBG and GBRG.
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x)
                EXPECT_EQ(pixel_of(m, x, y)[0], pixel_of(rgb8, x, y)[korvan::bayer_site_colour(bayer_phase(phase), y, x)]);

        const program_result raw = run_filter(
            {"mosaic", "--pattern", pattern, "--raw", path("colour.png"), "-o", path("m.raw")});
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        // A raw file carries no dimensions, so the program's output must state the --size option
        // needed to read the file back.
        EXPECT_TRUE(contains(raw.out, "--size 6x4")) << raw.out;
        const std::string bytes = read_text(path("m.raw"));
        ASSERT_EQ(bytes.size(), 24u);
        // The raw file is the 24 samples of the 6x4 PNG in row order with nothing around them. The
        // cast is needed because char may be signed, and samples above 127 would then compare as
        // negative numbers.
        for (size_t i = 0; i < 24; ++i) EXPECT_EQ(uint8_t(bytes[i]), m.sample(i));
    }
}

// Width 17 is below what slot 2 accepts; 32 and 33 are accepted once the
// fast demosaic is in the module.
TEST_F(program_bayer, demosaic_writes_a_png_exactly_when_the_module_offers_the_pair) {
    for (int32_t width : {17, 32, 33}) {
        const int32_t height = 6;
        write_png(path("mosaic.png"), mosaic_from_rgb(numbered_picture(width, height, 3, 8),
                                                      KORVAN_FOURCC_GRBG), io_options());
        // The content of the raw mosaic does not matter, since only the size and format of the
        // result are checked. Its length does: one byte for each of the width x height sites.
        write_bytes("mosaic.raw", std::vector<uint8_t>(size_t(width * height), 90));
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        struct variant {
            std::vector<std::string> options;
            uint32_t dst;
        };
        // Without --format the program is expected to choose BGR3, so the first and last variants
        // name that destination. The PNG inputs bring their own size, while the raw one needs
        // --size.
        const variant variants[] = {
            {{path("mosaic.png")}, KORVAN_FOURCC_BGR3},
            {{"--format", "BGR4", "--smooth-green", path("mosaic.png")}, KORVAN_FOURCC_BGR4},
            {{"--size", size, "--matrix", "80,-8,-8,-8,80,-8,-8,-8,80", path("mosaic.raw")},
             KORVAN_FOURCC_BGR3},
        };
        for (const variant &v : variants) {
            SCOPED_TRACE(testing::Message() << size << " " << v.options[0]);
            std::vector<std::string> args = {"demosaic", "--fast", "--pattern", "GRBG", "-o",
                                             path("out.png")};
            args.insert(args.end(), v.options.begin(), v.options.end());
            const program_result r = run_filter(args);
            if (module_offers(korvan_slot_demosaic_fast, v.dst, KORVAN_FOURCC_GRBG, width, height)) {
                ASSERT_EQ(r.exit_code, 0) << r.err;
                const image png = read_png(path("out.png"), io_options());
                EXPECT_EQ(png.width, width);
                EXPECT_EQ(png.height, height);
                EXPECT_EQ(png.channels, 3);
                EXPECT_EQ(png.depth, 8);
            } else {
                EXPECT_EQ(r.exit_code, 3) << r.err;
                EXPECT_TRUE(contains(r.err, "does not convert " + fourcc_label(KORVAN_FOURCC_GRBG) + " to " + fourcc_label(v.dst)))
                    << r.err;
                EXPECT_FALSE(file_exists(path("out.png")));
            }
            // The variants share one output name, so a file left by an accepted run must go before
            // the next one, or a refusal would seem to have written it.
            std::filesystem::remove(path("out.png"));
        }
    }
    // Makes sure that width 17 really takes the refusal branch above; 17 is one below the minimum
    // of 18.
    EXPECT_FALSE(module_offers(korvan_slot_demosaic_fast, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_GRBG, 17, 6));
    // The default method takes even sizes; the refusal names the one that
    // takes the others.
    const program_result odd =
        run_filter({"demosaic", "--pattern", "GRBG", path("mosaic.png"), "-o", path("out.png")});
    // mosaic.png is still the 33x6 picture from the last round of the loop. Its height is even, so
    // the odd width alone makes the default method refuse it.
    EXPECT_EQ(odd.exit_code, 3);
    EXPECT_TRUE(contains(odd.err, "(slot 1 refused the pair); --fast demosaics frames of odd sizes"))
        << odd.err;
}

TEST_F(program_bayer, demosaic_rejects_inputs_that_are_no_8_bit_mosaic) {
    // At 32x4 the picture is large enough for the fast demosaic, so it is refused for its three
    // channels and not for its size.
    write_png(path("colour.png"), numbered_picture(32, 4, 3, 8), io_options());
    write_bytes("short.raw", std::vector<uint8_t>(32 * 4 - 1));
    struct bad_input {
        std::vector<std::string> input;
        const char *message;
    };
    // short.raw appears twice on purpose. With --size it is read as raw bytes and is one short of
    // 32 x 4 = 128; without --size the program takes it for a picture file and finds neither
    // format. All four are failures of the input, hence exit code 1 rather than 2.
    const bad_input inputs[] = {
        {{path("colour.png")}, "is a colour picture"},
        {{"--size", "32x4", path("short.raw")}, "has 127 bytes; a 32x4 8-bit mosaic needs 128"},
        {{path("short.raw")}, "is neither a PNG nor a TIFF file"},
        {{path("none.png")}, "cannot open"},
    };
    for (const bad_input &b : inputs) {
        SCOPED_TRACE(b.message);
        std::vector<std::string> args = {"demosaic", "--fast", "--pattern", "BA81", "-o", path("out.png")};
        args.insert(args.end(), b.input.begin(), b.input.end());
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, b.message)) << r.err;
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"colour.png", "short.raw"}));
}

using program_demo = scratch_test;

TEST_F(program_demo, writes_chart_mosaic_and_every_offered_conversion) {
    // 64x36 is even both ways and above every minimum in the table, so by the table all the
    // products below are offered at this size.
    const int32_t width = 64, height = 36;
    const program_result r =
        run_filter({"demo", "--out", path("demo"), "--size", "64x36", "--runs", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const image chart = read_png(path("demo/chart.png"), io_options());
    EXPECT_EQ(chart.width, width);
    EXPECT_EQ(chart.height, height);
    EXPECT_EQ(chart.channels, 3);
    const image mosaic = read_png(path("demo/mosaic_ba81.png"), io_options());
    EXPECT_EQ(mosaic.channels, 1);
    // The YUV conversions bring the chart back: 16-bit input to within 1 of
    // the 8-bit chart, and to within 70 of the 16-bit one (the blue
    // coefficient 28999/16384 is 0.002 below 1.772, up to 67 at full
    // chroma); 8-bit input (coefficients in 1/64, rounded down) to within 6.
    // The demosaics are not compared: the zone plate does not survive a
    // mosaic.
    const image chart16 = make_test_chart(width, height, 16);
    // One file that the demo should write, the pair it comes from and what its picture must look
    // like. The destination stands before the source, in the order module_offers takes them.
    struct product {
        const char *file;
        int slot;
        uint32_t dst, src;
        int depth;
        int max_difference_from_chart;  // -1: not compared
    };
    // The slots are plain numbers here and have to equal the korvan_slot constants used in the
    // table. With a wrong one module_offers finds no row, and the test would demand that the file
    // is absent.
    const product products[] = {
        {"yuv8_to_bgr3.png", 6, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_YU8P, 8, 6},
        {"yuv8_to_bgr4.png", 6, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_YU8P, 8, 6},
        {"yuv16_to_bgr3.png", 6, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_YUGP, 8, 1},
        {"yuv16_to_bgr4.png", 6, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_YUGP, 8, 1},
        {"yuv16_to_rgb6.png", 6, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_YUGP, 16, 70},
        {"demosaic_fast_bgr3.png", 2, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_fast_bgr4.png", 2, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_fast_bgr3_matrix_smooth.png", 2, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_fast_bgr4_matrix_smooth.png", 2, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_hq8_bgr3.png", 1, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_hq8_bgr4.png", 1, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_hq8_bgr4_colour.png", 1, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81, 8, -1},
        {"demosaic_hq16_rgb6.png", 1, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_BG16, 16, -1},
        {"demosaic_hq16_rgb6_colour.png", 1, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_BG16, 16, -1},
        // Filtered from the noisy chart, so not compared with the clean one.
        {"plane_filter8_yu8p.png", 3, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 8, -1},
        {"plane_filter16_yugp.png", 3, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_YUGP, 16, -1},
    };
    EXPECT_EQ(read_png(path("demo/chart_noisy.png"), io_options()).width, width);
    // Three pictures are written whatever the module offers: the chart, its noisy copy and the
    // mosaic. With the 16 products below all offered the total is 19.
    size_t expected_files = 3;
    for (const product &p : products) {
        SCOPED_TRACE(p.file);
        const std::string file = path("demo/") + p.file;
        if (module_offers(p.slot, p.dst, p.src, width, height)) {
            ++expected_files;
            ASSERT_TRUE(file_exists(file));
            const image png = read_png(file, io_options());
            EXPECT_EQ(png.width, width);
            EXPECT_EQ(png.height, height);
            EXPECT_EQ(png.depth, p.depth);
            if (p.max_difference_from_chart >= 0) {
                // The comparison must use the chart of the same depth as the result: the limit of
                // 70 for RGB6 is in 16-bit steps, less than a third of one 8-bit step of 257.
                EXPECT_LE(max_sample_difference(png, p.depth == 16 ? chart16 : chart),
                          p.max_difference_from_chart);
            }
            EXPECT_TRUE(contains(r.out, "Mpixel/s")) << r.out;
            EXPECT_TRUE(contains(r.out, "-> " + file)) << r.out;
        } else {
            // A conversion that the module lacks does not fail the demo: the exit code was already
            // required to be 0. The pair must be named in the output as skipped, and no file may
            // appear for it.
            EXPECT_FALSE(file_exists(file));
            EXPECT_TRUE(contains(r.out, fourcc_name(p.src) + " -> " + fourcc_name(p.dst)));
            EXPECT_TRUE(contains(r.out, "skipped"));
        }
    }
    // Counts whatever lies in the folder, not just the names known here, so a stray or temporary
    // file makes the numbers differ.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(path("demo"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, expected_files);  // nothing else, no temporaries
    EXPECT_TRUE(contains(r.out, "wrote " + std::to_string(expected_files) + " PNG files into"));
}

TEST_F(program_demo, an_output_folder_that_is_a_file_fails) {
    // A plain file occupies the name of the output folder, so the folder cannot be created. The
    // demo must stop there with exit code 1 and name the path.
    write_bytes("taken", {'x'});
    const program_result r = run_filter({"demo", "--out", path("taken"), "--size", "32x18"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "cannot create folder " + path("taken"))) << r.err;
}

}  // namespace
}  // namespace korvan_cli_test
