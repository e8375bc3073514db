/*
 * Runs the command-line program as a child process and gathers what it left behind, with small
 * file and picture helpers beside it. start_filter makes a fresh folder, builds a shell line that
 * sends both outputs there, and forks; wait_filter reaps the child, reads the two files back and
 * deletes the folder. The returned pid and folder are the only link between the two, so a started
 * run is waited for exactly once.
 */
#include "tools/tests/test_support.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "camera/files/file_io.h"

namespace korvan_cli_test {

namespace {

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty string becomes
// '', which still counts as an argument.
std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

std::string filter_command() {
    const std::string emulator = KORVAN_FILTER_EMULATOR;
    return (emulator.empty() ? "" : emulator + " ") + shell_quote(KORVAN_FILTER_PROGRAM);
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The __has_feature test is nested because a preprocessor without that operator could not parse
// its call in the same condition.
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Called in the child between fork and exec, so the limits bind the program and not the test
// runner.
void apply_bounds(const run_bounds &b) {
    if (b.cpu_seconds != 0) {
        // The soft limit raises SIGXCPU and the hard one, a second later, kills: 5 gives {5, 6}.
        const struct rlimit cpu = {b.cpu_seconds, b.cpu_seconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
    }
    if (b.address_space_mb != 0 && !sanitized) {
        const rlim_t bytes = rlim_t(b.address_space_mb) << 20;
        const struct rlimit as = {bytes, bytes};
        setrlimit(RLIMIT_AS, &as);
    }
    if (b.file_size_kb != 0) {
        const rlim_t bytes = rlim_t(b.file_size_kb) << 10;
        const struct rlimit fsize = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &fsize);
    }
    if (b.wall_seconds != 0) alarm(b.wall_seconds);
}

}  // namespace

running_filter start_filter(const std::vector<std::string> &args, const std::string &env_prefix,
                            const std::string &stdin_path, const run_bounds &bounds) {
    // A writable array, since mkdtemp replaces the X's in place.
    char templ[] = "/tmp/korvan_filter_run.XXXXXX";
    const std::string dir = mkdtemp(templ);
    // The prefix and emulator stay unquoted so the shell splits them into words; the arguments are
    // quoted one by one.
    std::string line = "exec env " + env_prefix + " " + filter_command();
    for (const std::string &a : args) line += " " + shell_quote(a);
    line += " >" + dir + "/out 2>" + dir + "/err <" + shell_quote(stdin_path);
    const pid_t pid = fork();
    if (pid == 0) {
        // The program's own signal handling is under test: start it from
        // the default dispositions, whatever the test runner ignores.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1}) signal(sig, SIG_DFL);
        apply_bounds(bounds);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the test runner.
        _exit(127);
    }
    return {int(pid), dir};
}

program_result wait_filter(const running_filter &run) {
    int status = 0;
    struct rusage usage {};
    // A signal can interrupt the wait before the child ends, so EINTR tries again.
    while (wait4(run.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    program_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(run.folder + "/out"),
                     read_text(run.folder + "/err")};
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.max_rss_kb = usage.ru_maxrss;
    std::filesystem::remove_all(run.folder);
    return r;
}

program_result run_filter(const std::vector<std::string> &args, const std::string &env_prefix,
                          const std::string &stdin_path, const run_bounds &bounds) {
    return wait_filter(start_filter(args, env_prefix, stdin_path, bounds));
}

// A margin that leaves no pixels gives 0: with width 10 and margin 5, x starts at 5 and the loop
// ends at once.
int max_sample_difference(const korvan_camera::image &a, const korvan_camera::image &b, int32_t margin) {
    int largest = 0;
    for (int32_t y = margin; y < a.height - margin; ++y)
        for (int32_t x = margin; x < a.width - margin; ++x)
            for (int c = 0; c < a.channels; ++c)
                largest = std::max(largest, std::abs(int(pixel_of(a, x, y)[c]) - int(pixel_of(b, x, y)[c])));
    return largest;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32. The top byte is used because the low bits repeat
        // quickly: with an odd factor and an odd increment, the lowest bit just alternates.
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return bytes;
}

}  // namespace korvan_cli_test
