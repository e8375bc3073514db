/*
 * Has a separate decoder program do the work on one raw file and takes the header and samples back
 * through a shared memory file. The constructor makes the memory file and a socket pair, passes
 * them on through ask_for_worker() and waits for step 1, the header; decode() then waits for step
 * 2 and maps the samples. The decoder server is shared across the process behind a lock, while
 * each raw_decoder_process has its own socket and memory file. write_report() and read_report()
 * are the two halves of one format, so a field added to one has to be added to the other.
 */
#include "camera/raw/raw_decoder_process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/files/error.h"

extern char **environ;

namespace korvan_camera {

namespace {

const char decoder_name[] = "korvan-raw-decoder";

// Directories usually pass the X_OK test too, hence the check for a regular file. stat() follows
// symbolic links, so a link to the decoder is accepted.
bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string folder_of_file(const std::string &path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// A path from the environment is returned unchecked, so a wrong one shows up when the server is
// started, not here.
std::string raw_decoder_path() {
    const char *env = getenv("KORVAN_RAW_DECODER");
    if (env != nullptr && *env != '\0') return env;
    std::vector<std::string> folders;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(exe.parent_path().string());
    Dl_info info;
    // A name without a slash has an empty parent folder, which would turn the candidate below into
    // a path at the file system's root.
    if (dladdr(reinterpret_cast<void *>(&raw_decoder_path), &info) != 0 && info.dli_fname != nullptr &&
        strchr(info.dli_fname, '/') != nullptr)
        folders.push_back(folder_of_file(info.dli_fname));
#ifdef KORVAN_RAW_DECODER_INSTALLED_DIR
    folders.push_back(KORVAN_RAW_DECODER_INSTALLED_DIR);
#endif
#ifdef KORVAN_RAW_DECODER_BUILD_DIR
    folders.push_back(KORVAN_RAW_DECODER_BUILD_DIR);
#endif
    for (const std::string &f : folders) {
        const std::string candidate = f + "/" + decoder_name;
        if (is_executable_file(candidate)) return candidate;
    }
    // Nothing was found, but a path is still returned, so that the start fails with an error
    // message that names a place to look.
    return folders.empty() ? decoder_name : folders.front() + "/" + decoder_name;
}

// Fills in only what a raw_reading knows: magic, step, error_kind, samples_offset, samples_bytes
// and message are left as the caller has them. Texts too long for their arrays are cut, and stay
// terminated.
void write_report(const raw_reading &r, decoder_report &out) {
    const raw_metadata &m = r.metadata;
    snprintf(out.make, sizeof out.make, "%s", m.make.c_str());
    snprintf(out.model, sizeof out.model, "%s", m.model.c_str());
    snprintf(out.damage, sizeof out.damage, "%s", r.damage.c_str());
    out.fourcc = m.fourcc;
    out.width = m.width;
    out.height = m.height;
    out.visible_width = m.visible_width;
    out.visible_height = m.visible_height;
    out.crop_top = m.crop_top;
    out.crop_left = m.crop_left;
    out.raw_width = m.raw_width;
    out.raw_height = m.raw_height;
    out.top_margin = m.top_margin;
    out.left_margin = m.left_margin;
    out.orientation = m.orientation;
    for (int c = 0; c < 3; ++c) {
        out.as_shot_gains[c] = m.as_shot_gains[size_t(c)];
        out.daylight_gains[c] = m.daylight_gains[size_t(c)];
    }
    out.has_daylight = m.has_daylight;
    for (int k = 0; k < 9; ++k) out.camera_to_srgb[k] = m.camera_to_srgb[size_t(k)];
    out.iso_speed = m.iso_speed;
    out.shutter_seconds = m.shutter_seconds;
    out.aperture = m.aperture;
    out.focal_length_mm = m.focal_length_mm;
    out.timestamp = m.timestamp;
    for (int k = 0; k < 4; ++k) {
        out.colours[k] = r.colours[k];
        out.site_black[k] = m.site_black[size_t(k)];
    }
    out.black = m.black;
    out.white = m.white;
    out.origin = r.origin;
    out.pitch = r.pitch;
}

namespace {

// The arrays are written by another process and may lack a terminating zero, so the length is
// bounded by the array's size.
std::string bounded_text(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

// The kernel gives the receiver its own duplicates of the three descriptors; the caller's stay
// open and remain the caller's to close.
bool send_request(int socket, const decoder_request &request, const int fds[3]) {
    char control[CMSG_SPACE(3 * sizeof(int))] = {};
    iovec io{const_cast<decoder_request *>(&request), sizeof request};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the padding at the end that CMSG_SPACE counts: on 64-bit Linux three
    // descriptors give a length of 28 in a buffer of 32.
    c->cmsg_len = CMSG_LEN(3 * sizeof(int));
    memcpy(CMSG_DATA(c), fds, 3 * sizeof(int));
    ssize_t sent;
    // With MSG_NOSIGNAL a closed other end comes back as an error; without it, SIGPIPE could end
    // the host program.
    while ((sent = sendmsg(socket, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == ssize_t(sizeof request);
}

// Takes either step's report. The geometry is checked for both, the sample region only for step 2;
// the magic number and the step are checked by wait_for_step() beforehand.
raw_reading read_report(const decoder_report &in, uint64_t memory_bytes) {
    raw_reading r;
    raw_metadata &m = r.metadata;
    m.make = bounded_text(in.make, sizeof in.make);
    m.model = bounded_text(in.model, sizeof in.model);
    m.camera = m.make + " " + m.model;
    r.damage = bounded_text(in.damage, sizeof in.damage);
    m.fourcc = in.fourcc;
    m.width = in.width;
    m.height = in.height;
    m.visible_width = in.visible_width;
    m.visible_height = in.visible_height;
    // A crop is 0 or 1, the one row or column skipped to reach an even sensor position: a top
    // margin of 17 with a crop of 1 starts the frame at sensor row 18.
    m.crop_top = in.crop_top & 1;
    m.crop_left = in.crop_left & 1;
    m.raw_width = in.raw_width;
    m.raw_height = in.raw_height;
    m.top_margin = in.top_margin;
    m.left_margin = in.left_margin;
    m.orientation = in.orientation & 7;
    for (int c = 0; c < 3; ++c) {
        m.as_shot_gains[size_t(c)] = in.as_shot_gains[c];
        m.daylight_gains[size_t(c)] = in.daylight_gains[c];
    }
    m.has_daylight = in.has_daylight != 0;
    for (int k = 0; k < 9; ++k) m.camera_to_srgb[size_t(k)] = in.camera_to_srgb[k];
    m.iso_speed = in.iso_speed;
    m.shutter_seconds = in.shutter_seconds;
    m.aperture = in.aperture;
    m.focal_length_mm = in.focal_length_mm;
    m.timestamp = in.timestamp;
    for (int k = 0; k < 4; ++k) {
        // Forced into 0 to 2, so that a colour can index three gains: 7 becomes 2, and -1 becomes
        // 0.
        r.colours[k] = std::min(std::max(in.colours[k], 0), 2);
        m.site_black[size_t(k)] = in.site_black[k];
    }
    m.black = in.black;
    m.white = in.white;
    r.origin = size_t(in.origin);
    r.pitch = in.pitch;
    r.buffer_bytes = size_t(in.samples_bytes);
    // The frame lies in the visible area, and the visible area in the
    // sensor frame (the frame's sensor row and column are even).
    const int64_t top = int64_t(m.top_margin) + m.crop_top, left = int64_t(m.left_margin) + m.crop_left;
    // For example, height 3000 with crop_top 1 needs a visible height of at least 3001, and with a
    // top margin of 17 a raw height of at least 3018. The margin sums are made in 64 bits, as two
    // large int32 values would overflow.
    const bool sane = m.width >= 2 && m.height >= 2 && m.width % 2 == 0 && m.height % 2 == 0 &&
                      m.top_margin >= 0 && m.left_margin >= 0 && top % 2 == 0 && left % 2 == 0 &&
                      m.visible_width >= m.width + m.crop_left && m.visible_height >= m.height + m.crop_top &&
                      int64_t(m.top_margin) + m.visible_height <= m.raw_height &&
                      int64_t(m.left_margin) + m.visible_width <= m.raw_width;
    if (!sane) throw read_error("the raw decoder's report is damaged");
    if (in.step == 2) {
        // The sensor frame lies inside the region, and the region inside
        // the file.
        const uint64_t pitch = uint64_t(uint32_t(in.pitch));
        // Bytes from the sensor frame's first sample to the frame's, at 2 bytes a sample: top 18,
        // left 24 and a pitch of 8000 give 144000 + 48 = 144048.
        const uint64_t before = uint64_t(top) * pitch + uint64_t(left) * 2;
        // A negative pitch fails the first test. The offset is a multiple of 4096 because
        // wait_for_step() hands it to mmap(), and it starts past the space of the two reports. It
        // is compared with memory_bytes before being subtracted from it, as the unsigned
        // difference would otherwise wrap.
        const bool inside = int64_t(in.pitch) >= 2 * int64_t(m.raw_width) && in.samples_offset % 4096 == 0 &&
                            in.samples_offset >= decoder_report_bytes && in.samples_offset <= memory_bytes &&
                            in.samples_bytes <= memory_bytes - in.samples_offset && in.origin % 2 == 0 &&
                            pitch % 2 == 0 && in.origin >= before &&
                            in.origin - before + (uint64_t(m.raw_height) - 1) * pitch + 2 * uint64_t(m.raw_width) <=
                                in.samples_bytes;
        if (!inside) throw read_error("the raw decoder's report is damaged");
    }
    return r;
}

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines made from it hold.
double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A descriptor moved above the ones the decoder gets (3 to 5), close on
// exec; the old one is closed.
int moved_up(int fd) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// The abbreviation comes without its prefix: 11 gives "SEGV" on Linux, hence "SIGSEGV". A number
// without a name gives a null pointer, and the number is shown instead.
std::string signal_name(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

}  // namespace

namespace {

// The decoder server this process (and children it forked) sends its
// requests to; started at the first request, and again when it has gone.
struct decoder_server {
    // Held while a server is started and a request sent, so that two threads cannot start two
    // servers or replace a socket in use. A socket of -1 means that there is no server.
    std::mutex lock;
    int socket = -1;
    pid_t pid = -1;
};

decoder_server &server() {
    static decoder_server *s = new decoder_server;  // lives to the end, whatever ends first
    return *s;
}

// Starts the server; the socket end it listens on becomes its descriptor 3.
// It runs in a process group of its own, so that a terminal's interrupt
// reaches the program, which decides, and not the decoder.
std::string start_server(decoder_server &s) {
    const std::string decoder = raw_decoder_path();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return strerror(errno);
    const int mine = moved_up(pair[0]), theirs = moved_up(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The duplicate does not inherit the close-on-exec flag, so descriptor 3 stays open in the
    // server while the original closes.
    posix_spawn_file_actions_adddup2(&actions, theirs, decoder_request_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A spawned program inherits blocked and ignored signals. Both are reset, so that a host that
    // ignores SIGPIPE, as Python does, or blocks others does not change how the decoder reacts to
    // them.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const char *argv[] = {decoder_name, "--serve", nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, decoder.c_str(), &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With this copy closed, a child that exits early ends the recv() below at once instead of
    // leaving poll() to wait its full 10 seconds.
    close(theirs);
    if (spawned != 0) {
        close(mine);
        return strerror(spawned);
    }
    // The server says it is ready; a program that is no decoder, or one an
    // emulator could not start, says nothing.
    pollfd p{mine, POLLIN, 0};
    char hello = 0;
    if (poll(&p, 1, 10000) != 1 || recv(mine, &hello, 1, 0) != 1 || hello != 'R') {
        close(mine);
        // Killed first, so that waitpid() returns promptly and leaves no zombie behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "it does not start";
    }
    s.socket = mine;
    s.pid = pid;
    return "";
}

// Has the server fork a worker for the file; "" or why not.
std::string ask_for_worker(const decoder_request &request, const int fds[3]) {
    decoder_server &s = server();
    std::lock_guard<std::mutex> hold(s.lock);
    // The first attempt may find a server that died since the last file; the second then starts a
    // fresh one. When that one cannot take the request either, the loop gives up rather than
    // restarting without end.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s.socket < 0) {
            const std::string why = start_server(s);
            if (!why.empty()) return why;
        }
        if (send_request(s.socket, request, fds)) return "";  // else the server has gone
        // The server has gone (killed, or it crashed): a new one.
        close(s.socket);
        s.socket = -1;
        // WNOHANG reaps the old server if it has ended, without blocking while the lock is held.
        if (s.pid > 0) waitpid(s.pid, nullptr, WNOHANG);
        s.pid = -1;
    }
    return "it ends at once";
}

}  // namespace

raw_decoder_process::raw_decoder_process(int input_fd, uint64_t size, const std::string &name,
                                         const io_options &io)
    : name_(name) {
    // Unless set by the caller, 10 seconds plus one for each full 4 MiB: a 40 MiB file gets 20.
    cpu_seconds_ = io.raw_decoder_seconds != 0 ? io.raw_decoder_seconds : unsigned(10 + (size >> 22));
    // The destructor does not run for an object whose constructor throws, so stop() has to release
    // the descriptors here. The reason arrives as a finished string, made before stop() can change
    // errno.
    auto cannot_start = [&](const std::string &why) {
        stop();
        return read_error("cannot decode " + name + ": the raw decoder " + raw_decoder_path() +
                          " cannot be started (" + why + "; KORVAN_RAW_DECODER names it)");
    };
    memory_fd_ = memfd_create("korvan-raw", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Growing stays allowed, as the worker adds its sample regions after the reports. F_SEAL_SEAL
    // bars further seals, so no holder of the file can forbid growing or writing later.
    if (memory_fd_ < 0 || ftruncate(memory_fd_, off_t(decoder_report_bytes)) != 0 ||
        fcntl(memory_fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        throw cannot_start(strerror(errno));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw cannot_start(strerror(errno));
    socket_fd_ = pair[0];
    // This process's copy of the worker's end is closed when the constructor ends, by return or by
    // throw.
    const fd_closer worker_end{pair[1]};
    // make_unique zeroes the request, so no stale memory is sent in the unused part of the name.
    auto request = std::make_unique<decoder_request>();
    request->max_pixels = io.max_pixels;
    request->memory_budget = memory_budget(io);
    request->working_bytes_per_pixel = io.working_bytes_per_pixel;
    request->cpu_seconds = cpu_seconds_;
    request->accept_damaged = io.accept_damaged;
    request->accept_headerless = io.accept_headerless_raw;
    snprintf(request->name, sizeof request->name, "%s", name.c_str());
    const int fds[3] = {input_fd, memory_fd_, pair[1]};
    const std::string why = ask_for_worker(*request, fds);
    if (!why.empty()) throw cannot_start(why);
    wait_for_step(1);
}

raw_decoder_process::~raw_decoder_process() { stop(); }

// May run more than once, as failure paths call it before the destructor does: released members
// are reset to -1 or null. It unmaps the samples, so pointers from origin() end here.
void raw_decoder_process::stop() {
    // The socket closed, the server stops a worker that has not ended.
    if (socket_fd_ >= 0) close(socket_fd_);
    if (memory_fd_ >= 0) close(memory_fd_);
    socket_fd_ = memory_fd_ = -1;
    if (samples_ != nullptr) munmap(samples_, samples_bytes_);
    samples_ = nullptr;
}

void raw_decoder_process::fail_ended() {
    std::string what;
    if (!ended_) {
        what = "the raw decoder ended on " + name_ + " without a result";
    } else if (WIFSIGNALED(status_)) {
        const int sig = WTERMSIG(status_);
        // At a processor-time limit Linux sends SIGXCPU for the soft limit and SIGKILL for the
        // hard one, so both are reported as the time limit.
        if (sig == SIGXCPU || sig == SIGKILL)
            what = "the raw decoder took more than " + std::to_string(cpu_seconds_) +
                   " s of processor time on " + name_ + " and was stopped; the file is damaged or built to stall it";
        else
            what = "the raw decoder crashed on " + name_ + " (" + signal_name(sig) +
                   "); the file is damaged or built to crash it";
    } else {
        what = "the raw decoder ended on " + name_ + " without a result (exit status " +
               std::to_string(WEXITSTATUS(status_)) + ")";
    }
    stop();
    throw read_error(what);
}

bool raw_decoder_process::next_record(double deadline, char &kind) {
    for (;;) {
        const double left = deadline - now_seconds();
        if (left <= 0) return false;
        pollfd p{socket_fd_, POLLIN, 0};
        // The extra millisecond keeps a short remainder from becoming a timeout of 0 and a busy
        // loop: 0.0004 s gives 1 ms. The cap keeps the conversion to int in range.
        const int ready = poll(&p, 1, int(std::min(left * 1000.0 + 1, 1e9)));
        if (ready < 0 && errno != EINTR) fail_ended();
        // A timeout or an interrupted poll goes back to the top, where the deadline is tested
        // again.
        if (ready <= 0) continue;
        char record[8];
        const ssize_t got = recv(socket_fd_, record, sizeof record, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail_ended();  // the server has gone
        kind = record[0];
        int32_t value = 0;
        // An "S" record is 5 bytes, the letter and a 4-byte wait status; memcpy is used since the
        // status is not aligned. With another length ended_ stays false, and fail_ended() reports
        // no status.
        if (got == 5) memcpy(&value, record + 1, 4);
        if (kind == 'S' && got == 5) {
            ended_ = true;
            status_ = value;
        }
        return true;
    }
}

void raw_decoder_process::wait_for_step(uint32_t step) {
    // Each step gets its own wall-clock limit of three times the processor time, 60 s for 20 s, as
    // a busy machine may run the worker slowly.
    const double deadline = now_seconds() + 3.0 * cpu_seconds_;
    auto timed_out = [&] {
        stop();
        return read_error("the raw decoder did not finish " + name_ + " within " + std::to_string(3 * cpu_seconds_) +
                          " s and was stopped; the file is damaged or built to stall it");
    };
    // Step 1 waits for the record "1" and step 2 for "2". An "S" arriving first means that the
    // worker ended without finishing the step; other records are skipped.
    for (char kind = 0; kind != char('0' + step);) {
        if (!next_record(deadline, kind)) throw timed_out();
        if (kind == 'S') fail_ended();
    }
    auto report = std::make_unique<decoder_report>();
    struct stat st;
    const off_t at = off_t(step - 1) * off_t(sizeof *report);
    // Copied into private memory rather than read through a mapping, so that the worker cannot
    // change a value between its check and its use. The report of step 2 follows that of step 1
    // directly.
    if (pread(memory_fd_, report.get(), sizeof *report, at) != ssize_t(sizeof *report) ||
        report->magic != decoder_report_magic || report->step != step || fstat(memory_fd_, &st) != 0) {
        stop();
        throw read_error("the raw decoder's report on " + name_ + " is damaged");
    }
    if (report->error_kind != int32_t(error_kind::none)) {
        const int32_t kind = report->error_kind;
        const std::string message = bounded_text(report->message, sizeof report->message);
        stop();
        // A number outside the known kinds is reported as read_failed, not cast to an error_kind
        // that does not exist.
        throw failure(kind >= int32_t(error_kind::invalid_argument) && kind <= int32_t(error_kind::refused)
                          ? error_kind(kind)
                          : error_kind::read_failed,
                      message);
    }
    try {
        // The file's present size, since the worker may have grown it; the seal keeps it from
        // shrinking below that afterwards.
        reading_ = read_report(*report, uint64_t(st.st_size));
    } catch (const failure &) {
        stop();
        throw;
    }
    if (step == 2) {
        samples_bytes_ = size_t(report->samples_bytes);
        // MAP_SHARED shows the very pages the worker wrote, and MAP_POPULATE brings them in now
        // rather than one fault at a time.
        void *map = mmap(nullptr, samples_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory_fd_,
                         off_t(report->samples_offset));
        if (map == MAP_FAILED) {
            // The text is taken before stop(), whose calls may overwrite errno.
            const std::string why = strerror(errno);
            stop();
            throw read_error("cannot map the samples of " + name_ + ": " + why);
        }
        samples_ = static_cast<uint8_t *>(map);
        // The mapping keeps the memory alive without the descriptor.
        close(memory_fd_);
        memory_fd_ = -1;
    }
}

// To be called once: success consumes the "2" record and closes the memory file, so a second call
// has nothing left to wait for.
void raw_decoder_process::decode() { wait_for_step(2); }

}  // namespace korvan_camera
