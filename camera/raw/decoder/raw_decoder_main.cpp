// korvan-raw-decoder: reads camera raw files for the camera library, one
// worker process per file (see camera/raw/raw_decoder_process.h and
// camera/raw/raw_decoder_protocol.h for what it is given and what it hands
// back). A worker limits itself before it reads a byte of its file:
// processor time, address space, stack, no core files and, where built with
// libseccomp, a filter that lets through only the system calls decoding
// needs.
//
// Its large buffers (LibRaw's sample buffer among them) are regions of the
// shared memory file rather than of its own heap, so the samples are
// decoded where the program that started it reads them. Regions start as
// zero pages: a decoder that leaves part of the frame unwritten leaves
// zeros, never what memory held before, and the holes are found.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#ifdef KORVAN_HAVE_SECCOMP
#include <seccomp.h>
#endif

#include "camera/files/error.h"
#include "camera/raw/raw_decoder_process.h"
#include "camera/raw/raw_decoder_protocol.h"
#include "camera/raw/raw_decoding.h"

namespace {

using namespace korvan_camera;

// ---- Regions of the shared memory file -------------------------------------

// A region of the shared file, or a private mapping made whole at once.
struct region {
    uint8_t *start;
    uint64_t offset;  // in the shared file
    size_t bytes;     // mapped, whole pages
    bool shared;
};

constexpr int max_regions = 64;
region regions[max_regions];
uint64_t shared_end = decoder_report_bytes;  // where the next region goes
std::atomic<size_t> region_threshold{SIZE_MAX};
// A fresh worker would take a page fault for every page of a large buffer
// (LibRaw's object alone is 750 KB); mappings of this size and more are
// populated in one call instead.
std::atomic<size_t> populated_threshold{SIZE_MAX};
std::atomic_flag regions_lock = ATOMIC_FLAG_INIT;

struct region_guard {
    region_guard() {
        while (regions_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~region_guard() { regions_lock.clear(std::memory_order_release); }
};

// A new region of at least n bytes, or null (the caller's heap serves then).
void *take_region(size_t n) {
    const size_t bytes = (n + 4095) & ~size_t(4095);
    if (bytes < n) return nullptr;
    region_guard guard;
    for (region &r : regions) {
        if (r.start != nullptr) continue;
        if (ftruncate(decoder_memory_fd, off_t(shared_end + bytes)) != 0) return nullptr;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, decoder_memory_fd, off_t(shared_end));
        if (p == MAP_FAILED) return nullptr;
        r = {static_cast<uint8_t *>(p), shared_end, bytes, true};
        shared_end += bytes;
        return p;
    }
    return nullptr;
}

// A private mapping of at least n bytes, its pages in place, or null.
[[maybe_unused]] void *take_populated(size_t n) {
    const size_t bytes = (n + 4095) & ~size_t(4095);
    if (bytes < n) return nullptr;
    region_guard guard;
    for (region &r : regions) {
        if (r.start != nullptr) continue;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        r = {static_cast<uint8_t *>(p), 0, bytes, false};
        return p;
    }
    return nullptr;
}

region *region_of(const void *p) {
    for (region &r : regions)
        if (r.start != nullptr && p >= r.start && p < r.start + r.bytes) return &r;
    return nullptr;
}

// Gives a region's memory back (its pages punched out of the file).
[[maybe_unused]] void release_region(region &r) {
    munmap(r.start, r.bytes);
    if (r.shared)
        fallocate(decoder_memory_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(r.offset), off_t(r.bytes));
    r.start = nullptr;
}

}  // namespace

#ifdef KORVAN_DECODER_REGIONS
// The process's allocator: requests of region_threshold bytes and more go
// to regions of the shared file, the rest to the C library's own.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    if (n >= region_threshold.load(std::memory_order_relaxed))
        if (void *p = take_region(n)) return p;
    if (n >= populated_threshold.load(std::memory_order_relaxed))
        if (void *p = take_populated(n)) return p;
    return __libc_malloc(n);
}

void *calloc(size_t count, size_t size) {
    size_t n;
    if (__builtin_mul_overflow(count, size, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (n >= region_threshold.load(std::memory_order_relaxed))
        if (void *p = take_region(n)) return p;  // zero pages
    if (n >= populated_threshold.load(std::memory_order_relaxed))
        if (void *p = take_populated(n)) return p;
    return __libc_calloc(count, size);
}

void free(void *p) {
    if (p == nullptr) return;
    {
        region_guard guard;
        if (region *r = region_of(p)) {
            release_region(*r);
            return;
        }
    }
    __libc_free(p);
}

void *realloc(void *p, size_t n) {
    if (p == nullptr) return malloc(n);
    size_t old = 0;
    {
        region_guard guard;
        if (region *r = region_of(p)) old = r->bytes - size_t(static_cast<uint8_t *>(p) - r->start);
    }
    if (old == 0) return __libc_realloc(p, n);
    void *q = malloc(n);
    if (q != nullptr) {
        memcpy(q, p, std::min(old, n));
        free(p);
    }
    return q;
}
}
#endif

namespace {

// ---- Limits ----------------------------------------------------------------

void limit(int resource, rlim_t value) {
    struct rlimit r;
    if (getrlimit(resource, &r) != 0) return;
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < value) value = r.rlim_max;
    r.rlim_cur = value;
    r.rlim_max = resource == RLIMIT_CPU && value != RLIM_INFINITY ? value + 1 : value;
    setrlimit(resource, &r);
}

// Only the system calls decoding a mapped file needs; any other fails with
// EPERM (opening files, sockets, running programs, signals). The server
// compiles the filter once; each worker loads the compiled program, which
// costs microseconds where compiling costs most of a millisecond.
std::vector<sock_filter> compiled_filter;

void compile_filter() {
#ifdef KORVAN_HAVE_SECCOMP
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (ctx == nullptr) return;
    const int allowed[] = {
        SCMP_SYS(read),           SCMP_SYS(pread64),       SCMP_SYS(lseek),           SCMP_SYS(close),
        SCMP_SYS(fstat),          SCMP_SYS(newfstatat),    SCMP_SYS(mmap),            SCMP_SYS(munmap),
        SCMP_SYS(mremap),         SCMP_SYS(mprotect),      SCMP_SYS(brk),             SCMP_SYS(madvise),
        SCMP_SYS(futex),          SCMP_SYS(exit),          SCMP_SYS(exit_group),      SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(getpid),         SCMP_SYS(gettid),        SCMP_SYS(clone),           SCMP_SYS(set_robust_list),
        SCMP_SYS(rseq),           SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield), SCMP_SYS(getrandom),
        SCMP_SYS(sysinfo),        SCMP_SYS(pause),
    };
    for (int call : allowed) seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    // Writes go to standard error and the socket; the shared file grows,
    // and gives back the pages of freed regions, no other file.
    auto first_is = [](int fd) { return scmp_arg_cmp{0, SCMP_CMP_EQ, scmp_datum_t(fd), 0}; };
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, first_is(2));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, first_is(decoder_socket_fd));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1, first_is(decoder_memory_fd));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fallocate), 1, first_is(decoder_memory_fd));
    // Threads are made with clone; clone3 reports itself missing, so that
    // the C library falls back to clone.
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    const int fd = memfd_create("korvan-filter-program", MFD_CLOEXEC);
    if (fd >= 0 && seccomp_export_bpf(ctx, fd) == 0) {
        const off_t bytes = lseek(fd, 0, SEEK_CUR);
        compiled_filter.resize(size_t(bytes) / sizeof(sock_filter));
        if (pread(fd, compiled_filter.data(), compiled_filter.size() * sizeof(sock_filter), 0) !=
            ssize_t(compiled_filter.size() * sizeof(sock_filter)))
            compiled_filter.clear();
    }
    if (fd >= 0) close(fd);
    seccomp_release(ctx);
#endif
}

void filter_system_calls() {
#ifdef KORVAN_SANITIZED_DECODER  // the sanitizers' runtimes read /proc to check and report
    return;
#endif
    if (compiled_filter.empty()) return;
    sock_fprog program{uint16_t(compiled_filter.size()), compiled_filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// ---- Faults on demand ------------------------------------------------------

// KORVAN_RAW_DECODER_FAULT=WHAT@STEP (crash, abort, spin, sleep or exit, at
// open or decode; hole@decode) makes the decoder fail so, for testing how
// the program copes with a decoder that a file took over, or with one that
// leaves part of its frame unwritten.
bool fault_is(const char *what) {
    const char *fault = getenv("KORVAN_RAW_DECODER_FAULT");
    return fault != nullptr && strcmp(fault, what) == 0;
}

void injected_fault(const char *step) {
    const char *fault = getenv("KORVAN_RAW_DECODER_FAULT");
    if (fault == nullptr) return;
    const char *at = strchr(fault, '@');
    if (at == nullptr || strcmp(at + 1, step) != 0) return;
    const std::string what(fault, size_t(at - fault));
    if (what == "crash") *static_cast<volatile int *>(nullptr) = 0;
    if (what == "abort") abort();
    if (what == "exit") _exit(3);
    if (what == "sleep")
        for (;;) pause();
    if (what == "spin")
        for (volatile unsigned long i = 0;; i = i + 1) {
        }
}

// ---- Steps -----------------------------------------------------------------

// The report of the step being taken: one of its own for each step, since
// the program reads the first while the second is being written.
decoder_report *reports = nullptr;
decoder_report *report = nullptr;

void say_done(uint32_t step) {
    report->step = step;
    report->magic = decoder_report_magic;
    const char note = char('0' + step);
    if (write(decoder_socket_fd, &note, 1) != 1) _exit(0);
}

void say_failed(uint32_t step, error_kind kind, const std::string &message) {
    report->error_kind = int32_t(kind);
    snprintf(report->message, sizeof report->message, "%s", message.c_str());
    say_done(step);
    _exit(0);
}

// Runs a step, reporting its failure.
template <typename Step>
void run_step(uint32_t number, Step &&step) {
    try {
        step();
    } catch (const failure &f) {
        say_failed(number, f.kind, f.what());
    } catch (const std::bad_alloc &) {
        say_failed(number, error_kind::too_large,
                   "not enough memory to decode the file within the memory budget (--max-memory MIB sets it)");
    }
}

// Whether part of [start, end) of the shared file was never written (a
// hole of whole pages).
bool has_hole(uint64_t start, uint64_t end) {
    const off_t hole = lseek(decoder_memory_fd, off_t(start & ~uint64_t(4095)), SEEK_HOLE);
    return hole >= 0 && uint64_t(hole) + 4096 <= end;
}

// The decoder of a spare worker, made before its file comes.
libraw_decoder *prepared = nullptr;

// One file, in a worker: descriptors 3 to 5 as the protocol says.
[[noreturn]] void decode_file(const decoder_request &request) {
    const std::string name(request.name, strnlen(request.name, sizeof request.name));
    populated_threshold.store(256 << 10);
    io_options io;
    io.max_pixels = request.max_pixels;
    io.max_memory = std::max<uint64_t>(request.memory_budget, 1);
    io.working_bytes_per_pixel = request.working_bytes_per_pixel;
    io.accept_damaged = request.accept_damaged != 0;
    io.accept_headerless_raw = request.accept_headerless != 0;

    void *shared = mmap(nullptr, decoder_report_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, decoder_memory_fd, 0);
    struct stat st;
    if (shared == MAP_FAILED || fstat(decoder_input_fd, &st) != 0) _exit(3);
    reports = static_cast<decoder_report *>(shared);
    report = &reports[0];
    const size_t size = size_t(st.st_size);
    const uint8_t *data = nullptr;
    if (size != 0) {
        void *in = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, decoder_input_fd, 0);
        if (in == MAP_FAILED) say_failed(1, error_kind::read_failed, "cannot read " + name + ": " + strerror(errno));
        data = static_cast<const uint8_t *>(in);
    }

    // What the file may make this process take: the memory budget (LibRaw's
    // buffers) and room for the file, the program and a frame of its
    // regions; the stack a careful parser needs; no core files.
    limit(RLIMIT_CPU, request.cpu_seconds);
#ifndef KORVAN_SANITIZED_DECODER  // a sanitizer's shadow memory takes terabytes of address space
    limit(RLIMIT_AS, rlim_t(std::min<uint64_t>(io.max_memory, uint64_t(1) << 44) * 2 + size + (uint64_t(512) << 20)));
#endif
    limit(RLIMIT_STACK, rlim_t(16) << 20);
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_NOFILE, 16);
    filter_system_calls();
    if (prepared == nullptr) prepared = new libraw_decoder;
    libraw_decoder &decoder = *prepared;
    decoder.configure(name, io);
    run_step(1, [&] {
        if (size == 0) throw read_error("cannot read " + name + " as a camera raw file: it is empty");
        injected_fault("open");
        decoder.open(data, size);
        write_report(decoder.reading(), *report);
    });
    // The samples are decoded at once, while the program looks at the
    // header; a program that wants the header alone ends the worker.
    say_done(1);

    report = &reports[1];
    run_step(2, [&] {
        injected_fault("decode");
        region_threshold.store(std::max<size_t>(decoder.sample_buffer_bytes(), 1 << 16));
        decoder.decode();
        region_threshold.store(SIZE_MAX);
        const raw_reading &r = decoder.reading();
        write_report(r, *report);
        populated_threshold.store(SIZE_MAX);
        const size_t frame_end = r.origin + size_t(r.metadata.height - 1) * size_t(r.pitch) +
                                 size_t(r.metadata.width) * 2;
        region *place = region_of(r.buffer);
        if (place == nullptr || !place->shared || size_t(r.buffer - place->start) + r.buffer_bytes > place->bytes) {
            // A buffer of the heap (a build whose allocator is a
            // sanitizer's): the sensor frame is copied to a region.
            const size_t sensor_end = size_t(r.metadata.raw_height) * size_t(r.pitch);
            uint8_t *copy = static_cast<uint8_t *>(take_region(sensor_end));
            if (copy == nullptr)
                throw failure(error_kind::too_large, "not enough memory to hand over the samples of " + name);
            memcpy(copy, r.buffer, sensor_end);
            place = region_of(copy);
            report->origin = r.origin;
        } else {
            report->origin = uint64_t(r.buffer - place->start) + r.origin;
        }
        report->samples_offset = place->offset;
        report->samples_bytes = place->bytes;
        if (fault_is("hole@decode"))
            fallocate(decoder_memory_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                      off_t((place->offset + report->origin + frame_end / 2) & ~uint64_t(4095)), 4096);
        // Every page of the frame holds what the decoder wrote; a page it
        // never wrote is a hole in its data.
        if (has_hole(place->offset + report->origin, place->offset + report->origin + frame_end - r.origin) &&
            report->damage[0] == '\0') {
            snprintf(report->damage, sizeof report->damage, "%s", "the decoder left part of the picture unwritten");
            if (!io.accept_damaged)
                throw read_error(name + " is damaged: the decoder left part of the picture unwritten; nothing is "
                                 "developed from it (--accept-damaged develops it anyway)");
        }
    });
    say_done(2);
    _exit(0);
}

// ---- The server --------------------------------------------------------------

// A request and its descriptors, or false when the program has gone.
bool receive(int socket, decoder_request &request, int fds[3]) {
    char control[CMSG_SPACE(3 * sizeof(int))];
    iovec io{&request, sizeof request};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    fds[0] = fds[1] = fds[2] = -1;
    const ssize_t n = recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            memcpy(fds, CMSG_DATA(c), std::min<size_t>(c->cmsg_len - CMSG_LEN(0), 3 * sizeof(int)));
    if (n != ssize_t(sizeof request) || fds[2] < 0) {
        for (int k = 0; k < 3; ++k)
            if (fds[k] >= 0) close(fds[k]);
        fds[2] = -1;
    }
    return true;
}

// The worker's start: the file's descriptors at 3 to 5, nothing else.
[[noreturn]] void become_worker(const sigset_t &child, const decoder_request &request, const int fds[3]) {
    sigprocmask(SIG_UNBLOCK, &child, nullptr);
    int high[3];
    for (int k = 0; k < 3; ++k) high[k] = fcntl(fds[k], F_DUPFD, 10);
    for (int k = 0; k < 3; ++k) dup2(high[k], decoder_input_fd + k);
    close_range(decoder_socket_fd + 1, ~0u, 0);
    decode_file(request);
}

void send_record(int fd, char kind, int32_t value) {
    char record[5] = {kind};
    memcpy(record + 1, &value, 4);
    send(fd, record, sizeof record, MSG_NOSIGNAL);
}

// Hands every request to a worker, and tells each file's socket the
// worker's wait status once it has ended. The next worker is forked ahead
// of its request and makes its decoder while it waits, so that neither the
// fork nor LibRaw's setup lies on a file's path. A program that closes its
// end of a file's socket has the worker stopped: the server, whose child
// it is, is the one process that may signal it without the risk of its
// process id having gone to another. Ends when every program holding the
// request socket has closed it.
int serve() {
    close_range(decoder_request_fd + 1, ~0u, 0);
    compile_filter();
    const char ready = 'R';
    if (send(decoder_request_fd, &ready, 1, MSG_NOSIGNAL) != 1) return 0;
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    const int child_ended = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    struct worker {
        pid_t pid;
        int socket;
        bool stopped;  // its program has gone, and it was killed
    };
    std::vector<worker> workers;
    std::vector<pollfd> watched;
    worker spare{-1, -1, false};  // socket: the server's end of the spare's own
    auto make_spare = [&] {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(decoder_request_fd);
            close(child_ended);
            for (const worker &w : workers) close(w.socket);
            close(pair[0]);
            prepared = new libraw_decoder;
            decoder_request request;
            int fds[3];
            if (!receive(pair[1], request, fds) || fds[2] < 0) _exit(0);
            become_worker(child, request, fds);
        }
        close(pair[1]);
        if (pid < 0) {
            close(pair[0]);
            return;
        }
        spare = {pid, pair[0], false};
    };
    make_spare();
    for (;;) {
        watched.assign({{decoder_request_fd, POLLIN, 0}, {child_ended, POLLIN, 0}});
        for (const worker &w : workers) watched.push_back({w.stopped ? -1 : w.socket, 0, 0});
        if (poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t k = 0; k < workers.size(); ++k)
            if (watched[2 + k].revents != 0) {
                kill(workers[k].pid, SIGKILL);
                workers[k].stopped = true;
            }
        if (watched[1].revents != 0) {
            signalfd_siginfo info;
            while (read(child_ended, &info, sizeof info) > 0) {
            }
            int status;
            pid_t pid;
            while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
                if (pid == spare.pid) {
                    close(spare.socket);
                    spare.pid = -1;
                }
                for (size_t k = 0; k < workers.size(); ++k)
                    if (workers[k].pid == pid) {
                        send_record(workers[k].socket, 'S', status);
                        close(workers[k].socket);
                        workers.erase(workers.begin() + ptrdiff_t(k));
                        break;
                    }
            }
        }
        if (watched[0].revents == 0) continue;
        decoder_request request;
        int fds[3];
        if (!receive(decoder_request_fd, request, fds)) break;
        if (fds[2] < 0) continue;
        pid_t pid = -1;
        if (spare.pid > 0 && send_request(spare.socket, request, fds)) {
            pid = spare.pid;
            close(spare.socket);
            spare.pid = -1;
        } else {
            pid = fork();
            if (pid == 0) become_worker(child, request, fds);
        }
        close(fds[0]);
        close(fds[1]);
        if (pid < 0) {
            close(fds[2]);  // the program sees the socket end without a result
        } else {
            workers.push_back({pid, fds[2], false});
        }
        if (spare.pid <= 0) make_spare();
    }
    for (const worker &w : workers) kill(w.pid, SIGKILL);
    if (spare.pid > 0) kill(spare.pid, SIGKILL);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || strcmp(argv[1], "--serve") != 0) {
        fprintf(stderr, "korvan-raw-decoder: started by the camera library only\n");
        return 2;
    }
    return serve();
}
