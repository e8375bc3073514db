// Helpers of the korvan-filter tests: a scratch folder per test and a way to
// run the built program and collect what it did.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/pictures/image.h"
#include "camera/pictures/tests/support.h"

namespace korvan_cli_test {

struct program_result {
    int exit_code;    // -1 when a signal ended the program
    std::string out;  // standard output
    std::string err;  // standard error
    int signal = 0;   // the signal that ended it, or 0
    long max_rss_kb = 0;  // its peak resident memory
};

// Bounds on a run, set through the program's own limits (setrlimit and an
// alarm inherited across exec), so that a run that would hang or take the
// machine's memory ends instead; 0 leaves a bound unset. The address-space
// bound is left unset in sanitizer builds, whose shadow memory needs more.
struct run_bounds {
    unsigned cpu_seconds = 0;
    unsigned wall_seconds = 0;
    uint64_t address_space_mb = 0;
    uint64_t file_size_kb = 0;  // largest file it may write (SIGXFSZ past it)
};

// A korvan-filter started by start_filter and not yet waited for.
struct running_filter {
    int pid;
    std::string folder;  // holds its standard output and error
};

// The shell words that start the built korvan-filter: its path, after the
// emulator that runs it in a cross build.
std::string filter_command();

// Starts korvan-filter with args, standard input read from stdin_path.
// env_prefix is put before the command in the shell line (e.g.
// "KORVAN_MODULE=/nowhere", "-u KORVAN_MODULE"), as words of env(1); the
// shell and env are replaced by the program, so pid
// is the program's own.
running_filter start_filter(const std::vector<std::string> &args, const std::string &env_prefix = "",
                            const std::string &stdin_path = "/dev/null", const run_bounds &bounds = {});
program_result wait_filter(const running_filter &run);

// start_filter and wait_filter.
program_result run_filter(const std::vector<std::string> &args, const std::string &env_prefix = "",
                          const std::string &stdin_path = "/dev/null", const run_bounds &bounds = {});

// The scratch folder and picture helpers of the camera library's tests.
using korvan_camera_test::numbered_picture;
using korvan_camera_test::scratch_test;
using korvan_camera_test::picture_of;
using korvan_camera_test::pixel_of;
using korvan_camera_test::samples_of;
using korvan_camera_test::set_pixel_sample;

bool file_exists(const std::string &path);
std::string read_text(const std::string &path);
// The bytes of the file at path (none when it cannot be read), and a file
// of bytes written at path.
std::vector<uint8_t> file_bytes(const std::string &path);
void put_bytes(const std::string &path, const std::vector<uint8_t> &bytes);

// n bytes from a small generator: the same for the same seed.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);


// The largest absolute difference between samples of two pictures of the
// same shape, over the pixels at least margin pixels inside every border.
int max_sample_difference(const korvan_camera::image &a, const korvan_camera::image &b, int32_t margin = 0);

}  // namespace korvan_cli_test
