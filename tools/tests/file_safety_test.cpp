// What the program does with outputs that are not plain new files, with
// inputs that declare more than they hold or never end, and when it is
// stopped while writing: it must never replace a device, FIFO, link or
// input, leave a temporary file, or take memory an input's real size does
// not need.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <tiffio.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/pictures/png_io.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Uses lstat, not stat, so a symbolic link reports its own type instead of that of the file it
// names. A missing path gives 0, which matches no file type and so fails the S_IS checks below.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Memory the program may reach on small inputs, sanitizers included.
constexpr long small_run_kb = 300 * 1024;

// Gives the tests a small input picture and the bytes the mosaic command writes for it to a plain
// new file. The tests then compare other kinds of output with those bytes, so they check where and
// how the output arrives, not whether the mosaic itself is right.
class output_paths : public scratch_test {
protected:
    // The override has to call the base set-up itself. A failed ASSERT in here makes googletest
    // skip the test body, so no test goes on to compare its output with an empty expected_.
    void SetUp() override {
        scratch_test::SetUp();
        write_png(path("in.png"), numbered_picture(12, 6, 3, 8), io_options());
        const program_result r = mosaic_to(path("expected.png"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expected_ = read_text(path("expected.png"));
    }
    // Input and pattern stay the same in every call, so a successful run must give exactly
    // expected_, whatever the kind of output. The options in extra go after the output name.
    program_result mosaic_to(const std::string &out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"mosaic", "--pattern", "RGGB", path("in.png"), "-o", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_filter(args);
    }
    // No temporary file left in the folder.
    void expect_no_temporaries() {
        // A leading dot is what marks a temporary here, so a test using this check must not create
        // dot files of its own in the scratch folder.
        for (const std::string &name : entries()) EXPECT_NE(name[0], '.') << name;
    }
    std::string expected_;  // what the mosaic command writes
};

TEST_F(output_paths, standard_output_fifos_and_devices_are_written_in_place) {
    // The picture goes to standard output and the report to standard error; a report mixed into
    // the former would break the byte comparison.
    const program_result to_stdout = mosaic_to("-");
    ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, expected_);
    EXPECT_TRUE(contains(to_stdout.err, "wrote standard output")) << to_stdout.err;

    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // A relative link target is resolved from the folder that holds the link, so the bare name
    // works whatever the working directory is.
    ASSERT_EQ(symlink("fifo", path("link_to_fifo").c_str()), 0);
    for (const char *name : {"fifo", "link_to_fifo"}) {
        SCOPED_TRACE(name);
        // The reader never blocks, so the test ends even if the program
        // wrote elsewhere.
        const int fd = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // Tells the reader that the program has ended. The thread needs it because a read of 0
        // bytes only means that nobody has the FIFO open for writing, which is also so before the
        // program has opened it.
        std::atomic<bool> finished{false};
        std::string received;
        std::thread reader([&] {
            char buf[4096];
            for (;;) {
                // Three results matter: data is appended; 0 ends the loop only once finished is
                // set; and -1, which a non-blocking read gives while a writer has the FIFO open
                // but nothing is waiting, leads to a short sleep and another try.
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) received.append(buf, size_t(n));
                else if (n == 0 && finished) break;
                else std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const program_result r = mosaic_to(path(name));
        finished = true;
        // The thread appends to received without a lock, so the string may be read only after the
        // join.
        reader.join();
        close(fd);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(received, expected_);
        // Writing a temporary and renaming it over the name would leave a regular file here, or
        // one in place of the link.
        EXPECT_TRUE(S_ISFIFO(mode_of(path("fifo"))));
        EXPECT_TRUE(S_ISLNK(mode_of(path("link_to_fifo"))));
    }

    // A null device of our own, where the test may make one.
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // Device numbers 1 and 3 are those of the null device on Linux. Its content cannot be
        // compared, so the test checks the exit code and that the name is still a character
        // device.
        const program_result r = mosaic_to(path("null"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(mode_of(path("null"))));
    }
    expect_no_temporaries();
}

TEST_F(output_paths, links_are_followed_to_the_file_they_name) {
    write_bytes("target.png", {'o', 'l', 'd'});
    // A mode that a newly created file is unlikely to get by default, so the check after the loop
    // can tell a kept mode from a fresh one.
    ASSERT_EQ(chmod(path("target.png").c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.png", path("link").c_str()), 0);
    ASSERT_EQ(symlink("link", path("link_to_link").c_str()), 0);
    // The named file does not exist yet; writing through this link has to create new.png and leave
    // the link as it is.
    ASSERT_EQ(symlink("new.png", path("dangling").c_str()), 0);
    for (const char *name : {"link", "link_to_link", "dangling"}) {
        SCOPED_TRACE(name);
        const program_result r = mosaic_to(path(name));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(mode_of(path(name))));
    }
    // Both link and link_to_link end at this file, so it has been written twice by now, the second
    // time through two links.
    EXPECT_EQ(read_text(path("target.png")), expected_);
    EXPECT_EQ(mode_of(path("target.png")) & 07777, 0640u);  // the replaced file's mode
    EXPECT_EQ(read_text(path("new.png")), expected_);
    expect_no_temporaries();
}

TEST_F(output_paths, read_only_files_need_force_and_inputs_are_never_replaced) {
    write_bytes("locked.png", {'o', 'l', 'd'});
    ASSERT_EQ(chmod(path("locked.png").c_str(), 0444), 0);
    // The file's mode would not stop a rename over it, since that needs write access to the folder
    // and not to the file. The refusal therefore has to come from a check in the program.
    const program_result refused = mosaic_to(path("locked.png"));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(contains(refused.err, "read-only (--force replaces it)")) << refused.err;
    EXPECT_EQ(read_text(path("locked.png")), "old");
    const program_result forced = mosaic_to(path("locked.png"), {"--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(read_text(path("locked.png")), expected_);
    // The forced replacement takes over the old mode too, so the new file is read-only again.
    EXPECT_EQ(mode_of(path("locked.png")) & 07777, 0444u);

    ASSERT_EQ(symlink("in.png", path("link_to_input").c_str()), 0);
    const std::string input = read_text(path("in.png"));
    // Three ways to name the input as output: by the same path, where even --force must not help;
    // through a link, where comparing the names would not show it; and with the input arriving on
    // standard input, where the command line does not name it as an input.
    const std::vector<std::vector<std::string>> onto_input = {
        {"mosaic", "--pattern", "RGGB", path("in.png"), "-o", path("in.png"), "--force"},
        {"mosaic", "--pattern", "RGGB", path("in.png"), "-o", path("link_to_input")},
        {"mosaic", "--pattern", "RGGB", "-", "-o", path("in.png")},
    };
    for (const auto &args : onto_input) {
        SCOPED_TRACE(testing::PrintToString(args));
        // Standard input is in.png in all three runs, but only the third, with "-" as its input,
        // reads it.
        const program_result r = run_filter(args, "", path("in.png"));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, "it is an input of this run")) << r.err;
        EXPECT_EQ(read_text(path("in.png")), input);
    }
    expect_no_temporaries();
}

// Names in a batch's output folder: links (to a file elsewhere, dangling),
// a FIFO and a folder are refused, each as a failure of its own file,
// without following, opening or replacing them; the other files go on.
TEST_F(output_paths, batch_outputs_replace_regular_files_of_the_folder_only) {
    make_folder(path("out"));
    make_folder(path("victim"));
    write_bytes("victim/config", {'k', 'e', 'e', 'p'});
    // The target is relative to the folder out, so it leads to victim/config beside it. Following
    // the link would overwrite "keep".
    ASSERT_EQ(symlink("../victim/config", path("out/a.png").c_str()), 0);
    ASSERT_EQ(symlink("../victim/new", path("out/b.png").c_str()), 0);
    // Nothing reads this FIFO, so an ordinary open for writing would wait for a reader that never
    // comes. The program has to find out the file's type before it opens it.
    ASSERT_EQ(mkfifo(path("out/c.png").c_str(), 0600), 0);
    make_folder(path("out/d.png"));
    write_bytes("out/e.png", {'o', 'l', 'd'});
    std::vector<std::string> args = {"mosaic", "--pattern", "RGGB", "--out-dir", path("out")};
    // The letters a to d meet the four names to be refused, e meets an old regular file and f a
    // free name. That makes the 2 converted and 4 failed of the summary line.
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        write_png(path(std::string(name) + ".png"), numbered_picture(12, 6, 3, 8), io_options());
        args.push_back(path(std::string(name) + ".png"));
    }
    const program_result r = run_filter(args, "", "/dev/null", {20, 60, 0});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::pair<const char *, const char *>> refused = {
        {"a.png", "it is a symbolic link"}, {"b.png", "it is a symbolic link"},
        {"c.png", "it is a FIFO"}, {"d.png", "it is a folder"}};
    for (const auto &[name, why] : refused)
        EXPECT_TRUE(contains(r.err, "cannot write " + path("out/") + name + ": " + why)) << r.err;
    EXPECT_TRUE(contains(r.err, "2 of 6 files converted into " + path("out") + "; 4 failed")) << r.err;
    EXPECT_EQ(read_text(path("victim/config")), "keep");
    EXPECT_EQ(read_text(path("out/e.png")), expected_);
    EXPECT_EQ(read_text(path("out/f.png")), expected_);
    // Had the dangling link b.png been followed, this file would now exist.
    EXPECT_FALSE(file_exists(path("victim/new")));
    EXPECT_TRUE(S_ISLNK(mode_of(path("out/a.png"))));
    EXPECT_TRUE(S_ISFIFO(mode_of(path("out/c.png"))));

    // x's output name is a link to y's: refused before anything is written.
    make_folder(path("pair"));
    ASSERT_EQ(symlink("y.png", path("pair/x.png").c_str()), 0);
    write_png(path("x.png"), numbered_picture(12, 6, 3, 8), io_options());
    write_png(path("y.png"), numbered_picture(12, 6, 3, 8), io_options());
    const program_result pair = run_filter(
        {"mosaic", "--pattern", "RGGB", "--out-dir", path("pair"), path("x.png"), path("y.png")});
    // Exit code 2, not the 1 of a batch with failed files: the run is turned down as a whole, so
    // y.png, which has no problem of its own, is not written either.
    EXPECT_EQ(pair.exit_code, 2);
    EXPECT_TRUE(contains(pair.err, "are the same file")) << pair.err;
    EXPECT_FALSE(file_exists(path("pair/y.png")));
    // The leading-dot rule of expect_no_temporaries, applied to the two output folders.
    for (const char *folder : {"out", "pair"})
        for (const auto &e : std::filesystem::directory_iterator(path(folder)))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// An output of this run is never replaced by a later one; a file that
// another process put in its place (whose old inode number may come back
// on any file) is no output of this run.
TEST_F(output_paths, the_same_output_guard_keys_on_what_the_run_wrote_and_still_holds) {
    make_folder(path("o"));
    const std::string f01 = path("o/f01.png"), f02 = path("o/f02.png"), f03 = path("o/f03.png");
    for (const std::string &f : {f01, f02, f03}) note_contained_output(f);
    auto put = [&](const std::string &file, char c) {
        korvan_camera::write_bytes(file, reinterpret_cast<const uint8_t *>(&c), 1, io_options());
    };
    put(f01, 'a');
    // f02 is a second name of the file written as f01: refused.
    ASSERT_EQ(link(f01.c_str(), f02.c_str()), 0);
    EXPECT_THROW(put(f02, 'b'), korvan_camera::failure);
    EXPECT_EQ(read_text(f01), "a");
    // Another process replaces f01: the file f02 names is now no longer
    // the run's own output under its name, and is replaced like any other.
    ASSERT_EQ(rename(f02.c_str(), f03.c_str()), 0);
    write_bytes("o/other", {'x'});
    ASSERT_EQ(rename(path("o/other").c_str(), f01.c_str()), 0);
    put(f03, 'c');
    EXPECT_EQ(read_text(f03), "c");
    EXPECT_EQ(read_text(f01), "x");
}

TEST_F(output_paths, names_as_long_as_the_folder_allows) {
    // 251 letters and the 4 characters of ".png" make 255, the longest file name on common Linux
    // file systems. A temporary name made by adding anything to the output name would be too long
    // to create.
    const std::string name = std::string(251, 'n') + ".png";  // 255 characters
    const program_result r = mosaic_to(path(name));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(path(name)), expected_);
    expect_no_temporaries();
}

TEST_F(output_paths, standard_input_is_read_for_dash) {
    const program_result png = run_filter({"mosaic", "--pattern", "RGGB", "-", "-o", path("out.png")},
                                          "", path("in.png"));
    EXPECT_EQ(png.exit_code, 0) << png.err;
    EXPECT_EQ(read_text(path("out.png")), expected_);

    write_bytes("m.raw", std::vector<uint8_t>(40 * 4, 9));
    write_bytes("long.raw", std::vector<uint8_t>(40 * 4 + 1, 9));
    const std::vector<std::string> args = {"demosaic", "--fast", "--pattern", "RGGB", "--size",
                                           "40x4",     "-",      "-o",        path("out.png")};
    const std::string fake = std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE;
    const program_result raw = run_filter(args, fake, path("m.raw"));
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    // Through a pipe, so that the length is seen only by reading.
    const std::string line = "cat " + path("long.raw") + " | " + filter_command() +
                             " demosaic --fast --pattern RGGB --size 40x4 - -o " + path("x.png") +
                             " 2>" + path("err.txt");
    EXPECT_NE(system(line.c_str()), 0);
    EXPECT_TRUE(contains(read_text(path("err.txt")),
                         "standard input has more than 160 bytes; a 40x4 8-bit mosaic needs 160"))
        << read_text(path("err.txt"));
    EXPECT_FALSE(file_exists(path("x.png")));
}

// Appends a PNG chunk of the given type and data, with its CRC.
void png_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    // The length field counts the data alone, while the CRC covers type and data but not the
    // length; hence the separate body. Numbers go out high byte first: 13 becomes 00 00 00 0d. An
    // empty chunk such as IEND still takes 12 bytes.
    const uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// The signature and header chunk of an 8-bit RGB PNG.
std::vector<uint8_t> png_header(uint32_t width, uint32_t height, bool interlaced) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(uint8_t(v >> s));
    // Bit depth 8, colour type 2 (RGB), then compression method, filter method and interlacing.
    // With the two 4-byte sides this makes the 13 bytes that a PNG header chunk must have.
    header.insert(header.end(), {8, 2, 0, 0, uint8_t(interlaced ? 1 : 0)});
    png_chunk(out, "IHDR", header);
    return out;
}

// A PNG of the given header whose pixel data is a few bytes of a zlib
// stream: the file ends long before its declared rows.
std::vector<uint8_t> png_declaring(uint32_t width, uint32_t height, bool interlaced) {
    std::vector<uint8_t> out = png_header(width, height, interlaced);
    // png_chunk adds correct CRCs, so a reader meets a well-formed file and fails for want of
    // rows, not over a checksum.
    png_chunk(out, "IDAT", {0x78, 0x9c, 0x63, 0x60, 0x00, 0x00});
    png_chunk(out, "IEND", {});
    return out;
}

using input_limits = scratch_test;

TEST_F(input_limits, declared_sizes_take_no_memory_before_their_pixels_arrive) {
    struct declared {
        uint32_t width, height;
        bool interlaced;
        const char *message;
    };
    // The first case has 10000000000 pixels, ten times the limit. The others have 900000000, just
    // within it, yet their 3 bytes per pixel would come to 2.7 GB, far above small_run_kb, if room
    // for the whole picture were taken and filled on the word of the header. The interlaced one is
    // separate because its passes are spread over the whole picture, so its rows cannot be
    // finished one after another.
    const declared cases[] = {
        {100000, 100000, false, "more than the input limit of 1000000000 (--max-megapixels raises it)"},
        {30000, 30000, false, "cannot read PNG"},  // within the limit, cut short
        {30000, 30000, true, "too short for its declared size of 30000x30000"},
    };
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    for (const declared &d : cases) {
        SCOPED_TRACE(d.message);
        const std::vector<uint8_t> png = png_declaring(d.width, d.height, d.interlaced);
        write_bytes("huge.png", png);
        const program_result r =
            run_filter({"mosaic", "--pattern", "RGGB", path("huge.png"), "-o", path("out.png")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(contains(r.err, d.message)) << r.err;
        EXPECT_LT(r.max_rss_kb, small_run_kb);
        // The same through a pipe, whose length is not known beforehand.
        std::thread writer([&] { std::ofstream(path("pipe"), std::ios::binary).write(
                                     reinterpret_cast<const char *>(png.data()), std::streamsize(png.size())); });
        // Opening a FIFO for writing waits until someone opens it for reading, so the writer has
        // its own thread and is started before the program.
        const program_result piped =
            run_filter({"mosaic", "--pattern", "RGGB", "-", "-o", path("out.png")}, "", path("pipe"));
        writer.join();
        EXPECT_EQ(piped.exit_code, 1);
        EXPECT_TRUE(contains(piped.err, d.message)) << piped.err;
        EXPECT_LT(piped.max_rss_kb, small_run_kb);
    }
    // The limit is the user's to set.
    write_png(path("wide.png"), image(2000, 1000, 1, 8), io_options());
    const std::vector<std::string> args = {"mosaic", "--pattern", "RGGB", path("wide.png"),
                                           "-o", path("out.png"), "--max-megapixels"};
    auto with_limit = [&](const char *megapixels) {
        std::vector<std::string> a = args;
        a.push_back(megapixels);
        return run_filter(a);
    };
    const program_result low = with_limit("1");
    EXPECT_EQ(low.exit_code, 1);
    EXPECT_TRUE(contains(low.err, "is 2000x1000, 2000000 pixels, more than the input limit of 1000000"))
        << low.err;
    // The picture has exactly 2000000 pixels, so this run also shows that the limit itself is
    // still allowed.
    EXPECT_EQ(with_limit("2").exit_code, 0);
    // The exact list shows that the refused runs left nothing under another name; out.png is there
    // from the run with limit 2.
    EXPECT_EQ(entries(), (std::vector<std::string>{"huge.png", "out.png", "pipe", "wide.png"}));
}

// Chunks whose length field claims 2 GiB, in files of a few dozen bytes,
// and standard input that goes on for ever after a PNG or TIFF header: each
// ends with a message, in the memory of the picture it declares.
TEST_F(input_limits, picture_files_take_no_more_than_their_declared_picture_needs) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const char *type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP"}) {
        std::vector<uint8_t> png = png_header(16, 16, false);
        png.insert(png.end(), {0x7f, 0xff, 0xff, 0xff});
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), 10, 'x');
        files.emplace_back(type, png);
    }
    for (const auto &[what, bytes] : files) {
        SCOPED_TRACE(what);
        write_bytes("bomb.png", bytes);
        const program_result r =
            run_filter({"mosaic", "--pattern", "RGGB", path("bomb.png"), "-o", path("out.png")}, "",
                       "/dev/null", {30, 60, 1024, 0});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "a chunk of type " + what + " claims 2147483647 bytes; chunks other than "
                                    "pixel data may hold up to 16777216"))
            << r.err;
        EXPECT_LT(r.max_rss_kb, small_run_kb);
    }

    // Endless streams: a 100x100 PNG header followed by unknown chunks, and
    // a TIFF header whose first image is 100x100, followed by zeros; TIFF
    // headers whose first image's tags lie inside the header, or give no
    // size, are refused at once.
    std::vector<uint8_t> endless_png = png_header(100, 100, false);
    std::vector<uint8_t> filler;
    png_chunk(filler, "quIt", std::vector<uint8_t>(1 << 16, 0));
    std::vector<uint8_t> endless_tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    for (uint16_t tag : {256, 257})
        endless_tiff.insert(endless_tiff.end(), {uint8_t(tag), uint8_t(tag >> 8), 3, 0, 1, 0, 0, 0, 100, 0, 0, 0});
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    signal(SIGPIPE, SIG_IGN);
    const std::vector<std::tuple<const char *, std::vector<uint8_t>, std::vector<uint8_t>, const char *>> streams = {
        {"png", endless_png, filler, "more data than its declared size can need"},
        {"tiff", endless_tiff, std::vector<uint8_t>(1 << 16, 0), "more than an input within the limit needs"},
        {"tiff tags at 0", {'I', 'I', 42, 0, 0, 0, 0, 0}, std::vector<uint8_t>(1 << 16, 0),
         "its first image's tags would lie at byte 0, inside its header; the file is damaged"},
        {"tiff without a size", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0}, std::vector<uint8_t>(1 << 16, 0),
         "its first image's tags give no width and height"},
    };
    for (const auto &[what, head, body, message] : streams) {
        SCOPED_TRACE(what);
        std::thread writer([&, head = head, body = body] {
            const int fd = open(path("pipe").c_str(), O_WRONLY);
            bool open_end = write(fd, head.data(), head.size()) == ssize_t(head.size());
            while (open_end) open_end = write(fd, body.data(), body.size()) > 0;
            close(fd);
        });
        const program_result r = run_filter({"mosaic", "--pattern", "RGGB", "-", "-o", path("out.png")}, "",
                                            path("pipe"), {60, 120, 0, 0});
        writer.join();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_LT(r.max_rss_kb, small_run_kb);
    }
    EXPECT_FALSE(file_exists(path("out.png")));
}

// A TIFF of several pages is refused rather than read as its first page;
// a reduced-resolution copy of the first page (a thumbnail) is no page.
TEST_F(input_limits, multi_page_tiffs_are_refused) {
    for (bool thumbnail : {false, true}) {
        SCOPED_TRACE(thumbnail ? "thumbnail" : "second page");
        TIFF *tif = TIFFOpen(path("pages.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        for (int page = 0; page < 2; ++page) {
            const uint32_t side = page == 0 ? 8 : 4;
            // The two files differ in this tag of the second page alone, so it must be the tag,
            // not the smaller size of that page, that decides between thumbnail and page.
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, page == 1 && thumbnail ? FILETYPE_REDUCEDIMAGE : 0);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            const std::vector<uint8_t> row(side, 7);
            for (uint32_t y = 0; y < side; ++y) TIFFWriteScanline(tif, const_cast<uint8_t *>(row.data()), y, 0);
            // Closes the current directory; the tags set in the next round then begin a new page.
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const program_result r =
            run_filter({"demosaic", "--fast", "--pattern", "RGGB", path("pages.tif"), "-o", path("out.png")},
                       std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE);
        if (thumbnail) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(contains(r.err, "the file holds 2 pages; pictures of one page (and its thumbnails) are read"))
                << r.err;
        }
    }
}

// Each command knows what it takes per pixel; an input past the memory
// budget is refused before its pixels are read, saying what it needs.
TEST_F(input_limits, inputs_past_the_memory_budget_are_refused_up_front) {
    // 400000000 pixels are within the default pixel limit, so it is the memory budget that has to
    // refuse them. 4096 MiB allow about 10.7 bytes for each of these pixels, and about 43 for each
    // of the 100000000 of the demo below.
    write_bytes("declared.png", png_declaring(20000, 20000, false));
    write_png(path("small.png"), image(64, 64, 3, 8), io_options());
    const std::vector<std::vector<std::string>> lines = {
        {"filter", path("declared.png"), "-o", path("out.png"), "--max-memory", "4096"},
        {"mosaic", "--pattern", "RGGB", path("declared.png"), "-o", path("out.png"), "--max-memory", "4096"},
        {"demosaic", "--hq", "--pattern", "RGGB", path("declared.png"), "-o", path("out.png"), "--max-memory", "4096"},
        {"demo", "--size", "10000x10000", "--out", path("demo"), "--max-memory", "4096"},
    };
    for (const auto &args : lines) {
        SCOPED_TRACE(args[0]);
        const program_result r = run_filter(args, "", "/dev/null", {20, 60, 0, 0});
        EXPECT_EQ(r.exit_code, 1);
        // declared.png has almost no pixel data, so a program that began to read its rows would
        // report a broken PNG instead. This message shows that the need is worked out from the
        // header.
        EXPECT_TRUE(contains(r.err, "MiB of memory, more than the memory budget of 4096 MiB; --max-memory MIB"))
            << r.err;
        EXPECT_LT(r.max_rss_kb, small_run_kb);
    }
    // 64 x 64 x 3 is 12288 bytes, so even a budget of 1 MiB leaves room for a small picture.
    EXPECT_EQ(run_filter({"filter", path("small.png"), "-o", path("out.png"), "--max-memory", "1"}).exit_code, 0);
    // No "demo" in the list: the refused demo did not even make its output folder.
    EXPECT_EQ(entries(), (std::vector<std::string>{"declared.png", "out.png", "small.png"}));
}

// The default budget follows the process's own control group, v2 or v1,
// and every limit above it: a fake hierarchy in the scratch folder.
TEST_F(input_limits, the_budget_follows_the_limits_of_the_process_control_group) {
    auto put = [&](const std::string &name, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream(path(name)) << text;
    };
    put("root/memory.max", "max\n");
    put("root/user.slice/memory.max", "8589934592\n");
    put("root/user.slice/app.scope/memory.max", "max\n");
    put("root/memory/memory.limit_in_bytes", "9223372036854771712\n");
    put("root/memory/jobs/job1/memory.limit_in_bytes", "1073741824\n");
    struct membership {
        const char *lines;
        uint64_t limit;
    } cases[] = {
        {"0::/user.slice/app.scope\n", 8589934592},            // v2, the limit of a parent
        {"4:memory:/jobs/job1\n0::/\n", 1073741824},          // v1, the group's own
        {"5:cpu,memory:/jobs/job1\n", 1073741824},             // v1, controllers joined
        {"3:cpuset:/jobs/job1\n0::/\n", 0},                   // no limit set
        {"0::/user.slice/app.scope\n4:memory:/jobs/job1\n", 1073741824},  // both: the lower
    };
    for (const membership &m : cases) {
        SCOPED_TRACE(m.lines);
        put("cgroup", m.lines);
        EXPECT_EQ(cgroup_memory_limit(path("cgroup"), path("root")), m.limit);
    }
    EXPECT_EQ(cgroup_memory_limit(path("missing"), path("root")), 0u);
}

TEST_F(input_limits, raw_streams_are_read_to_their_size_and_no_further) {
    // /dev/zero never ends and has no length to ask for, so the program can learn of the excess
    // only by reading past the 18 x 2 = 36 bytes it needs.
    const program_result endless = run_filter(
        {"demosaic", "--fast", "--pattern", "RGGB", "--size", "18x2", "/dev/zero", "-o", path("out.png")});
    EXPECT_EQ(endless.exit_code, 1);
    EXPECT_TRUE(contains(endless.err, "/dev/zero has more than 36 bytes; a 18x2 8-bit mosaic needs 36"))
        << endless.err;
    EXPECT_LT(endless.max_rss_kb, small_run_kb);

    // 1600000000 pixels, above the default limit of 1000000000, so the declared size alone is
    // enough to refuse it.
    const program_result over = run_filter({"demosaic", "--fast", "--pattern", "RGGB", "--size",
                                            "40000x40000", "/dev/zero", "-o", path("out.png")});
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_TRUE(contains(over.err, "more than the input limit")) << over.err;
    EXPECT_TRUE(entries().empty());
}

// Sides above a million pixels, which libpng refuses by default.
TEST_F(input_limits, frames_wider_than_a_million_pixels_are_written) {
    const int32_t width = 1000001;
    // Three full-size planes of 2-byte samples, one row each: 6000006 bytes. The width is one more
    // than libpng's default limit of 1000000.
    write_bytes("wide.yuv", std::vector<uint8_t>(size_t(width) * 2 * 3, 0x80));
    const program_result r =
        run_filter({"yuv2rgb", "--size", std::to_string(width) + "x1", "--depth", "16",
                    path("wide.yuv"), "-o", path("wide.png")},
                   std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_png(path("wide.png"), io_options()).width, width);
}

using interrupts = scratch_test;

// The demo writes large PNG files one after another; the signal comes as
// soon as the first is complete, while the next is being written. Whatever
// the signal, SIGKILL included, the folder holds complete files only.
TEST_F(interrupts, a_signal_while_writing_leaves_complete_files_only) {
    // SIGKILL cannot be caught, so removing temporaries in a signal handler is not enough to pass:
    // an unfinished file must not have a name in the folder at any time.
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        // A folder for each signal, since a chart.png left by the round before would set off the
        // signal too early.
        const std::string folder = path(std::string("demo_") + std::to_string(sig));
        make_folder(folder);
        const running_filter run = start_filter({"demo", "--size", "4000x3000", "--runs", "1",
                                                 "--out", folder}, "", "/dev/null", {120, 120, 0, 0});
        bool signalled = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!signalled && std::chrono::steady_clock::now() < give_up) {
            // Watching for the name works because an output gets its name only when it is
            // complete; the short sleep below lets the signal arrive while the next file is in
            // progress.
            if (file_exists(folder + "/chart.png")) {
                kill(run.pid, sig);
                signalled = true;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // Waits for the program before the assertion, so that a failure to see any output does not
        // leave it running behind the test.
        const program_result r = wait_filter(run);
        ASSERT_TRUE(signalled) << "no output seen; exit " << r.exit_code << " " << r.err;
        // The program must be seen to end by the signal itself. An ordinary exit, even with an
        // error code, does not count, and neither does a demo that finished before the signal
        // came.
        EXPECT_EQ(r.signal, sig);
        for (const auto &e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_NE(name[0], '.') << name;
            // Reads every file back, since a name without a leading dot does not prove that the
            // content is whole.
            EXPECT_EQ(read_png(e.path().string(), io_options()).width, 4000) << name;
        }
    }
}

// Past the file-size limit a write fails with a message; nothing is left.
TEST_F(interrupts, the_file_size_limit_is_a_failed_write) {
    write_png(path("in.png"), numbered_picture(300, 200, 3, 16), io_options());
    for (const char *name : {"out.tif", "out.png", "out.raw"}) {
        SCOPED_TRACE(name);
        // Compression level 0 keeps the PNG from shrinking below the limit: 300 x 200 pixels come
        // to at least 60000 bytes.
        const program_result r = run_filter(
            {"mosaic", "--pattern", "RGGB", "--png-compression", "0", path("in.png"), "-o", path(name)},
            "", "/dev/null", {0, 60, 0, 16});
        // Passing the limit raises SIGXFSZ, which kills a process by default. Exit code 1 shows
        // that the program outlives it and sees the failed write, whose error text is "File too
        // large".
        EXPECT_EQ(r.exit_code, 1) << r.signal;
        EXPECT_TRUE(contains(r.err, "cannot write " + path(name) + ": File too large")) << r.err;
        EXPECT_EQ(entries(), std::vector<std::string>{"in.png"});
    }
}

TEST(program_output, write_errors_on_standard_output_fail) {
    for (const char *args : {"--help", "--version", "help demosaic"}) {
        SCOPED_TRACE(args);
        const std::string line = filter_command() + " " + args + " >/dev/full 2>/dev/null";
        const int status = system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

}  // namespace
}  // namespace korvan_cli_test
