// korvan-raw-decoder: reads one camera raw file for the camera library (see
// camera/raw_decoder_process.h and camera/raw_decoder_protocol.h for what it
// is given and what it hands back). It limits itself before it reads a byte
// of the file: processor time, address space, stack, no core files and,
// where built with libseccomp, a filter that lets through only the system
// calls decoding needs.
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>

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

struct region {
    uint8_t *start;
    uint64_t offset;  // in the shared file
    size_t bytes;     // mapped, whole pages
};

constexpr int max_regions = 64;
region regions[max_regions];
uint64_t shared_end = decoder_report_bytes;  // where the next region goes
std::atomic<size_t> region_threshold{SIZE_MAX};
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
        r = {static_cast<uint8_t *>(p), shared_end, bytes};
        shared_end += bytes;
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
void release_region(region &r) {
    munmap(r.start, r.bytes);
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
// EPERM (opening files, sockets, running programs, signals to others).
void filter_system_calls() {
#ifdef KORVAN_HAVE_SECCOMP
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (ctx == nullptr) return;
    const int allowed[] = {
        SCMP_SYS(read),          SCMP_SYS(pread64),       SCMP_SYS(lseek),           SCMP_SYS(close),
        SCMP_SYS(fstat),         SCMP_SYS(newfstatat),    SCMP_SYS(mmap),            SCMP_SYS(munmap),
        SCMP_SYS(mremap),        SCMP_SYS(mprotect),      SCMP_SYS(brk),             SCMP_SYS(madvise),
        SCMP_SYS(futex),         SCMP_SYS(exit),          SCMP_SYS(exit_group),      SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask), SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
        SCMP_SYS(getpid),        SCMP_SYS(gettid),        SCMP_SYS(clone),           SCMP_SYS(set_robust_list),
        SCMP_SYS(rseq),          SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_yield), SCMP_SYS(getrandom),
        SCMP_SYS(sysinfo),       SCMP_SYS(pause),
    };
    for (int call : allowed) seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    // Writes go to standard error and the socket; the shared file grows
    // and shrinks, no other; signals go to this process alone (abort).
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, 2));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, decoder_socket_fd));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1, SCMP_A0(SCMP_CMP_EQ, decoder_memory_fd));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fallocate), 1, SCMP_A0(SCMP_CMP_EQ, decoder_memory_fd));
    seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, uint64_t(getpid())));
    // Threads are made with clone; clone3 reports itself missing, so that
    // the C library falls back to clone.
    seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    seccomp_load(ctx);
    seccomp_release(ctx);
#endif
}

// ---- Faults on demand ------------------------------------------------------

// KORVAN_RAW_DECODER_FAULT=WHAT@STEP (crash, abort, spin, sleep or exit, at
// open or decode) makes the decoder fail so, for testing how the program
// copes with a decoder that a file took over.
void injected_fault(const char *step) {
    const char *fault = getenv("KORVAN_RAW_DECODER_FAULT");
    if (fault == nullptr) return;
    const char *at = strchr(fault, '@');
    if (at == nullptr || strcmp(at + 1, step) != 0) return;
    const std::string what(fault, size_t(at - fault));
    if (what == "crash") raise(SIGSEGV);
    if (what == "abort") abort();
    if (what == "exit") _exit(3);
    if (what == "sleep")
        for (;;) pause();
    if (what == "spin")
        for (volatile unsigned long i = 0;; i = i + 1) {
        }
}

// ---- Steps -----------------------------------------------------------------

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

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "korvan-raw-decoder: started by the camera library only\n");
        return 2;
    }
    close_range(decoder_socket_fd + 1, ~0u, 0);
    const std::string name = argv[1];
    io_options io;
    io.max_pixels = strtoull(argv[2], nullptr, 10);
    io.max_memory = std::max<uint64_t>(strtoull(argv[3], nullptr, 10), 1);
    const unsigned cpu_seconds = unsigned(strtoul(argv[4], nullptr, 10));
    io.accept_damaged = strchr(argv[5], 'd') != nullptr;
    io.accept_headerless_raw = strchr(argv[5], 'h') != nullptr;

    void *shared = mmap(nullptr, decoder_report_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, decoder_memory_fd, 0);
    struct stat st;
    if (shared == MAP_FAILED || fstat(decoder_input_fd, &st) != 0) return 3;
    report = static_cast<decoder_report *>(shared);
    const size_t size = size_t(st.st_size);
    const uint8_t *data = nullptr;
    if (size != 0) {
        void *in = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, decoder_input_fd, 0);
        if (in == MAP_FAILED) say_failed(1, error_kind::read_failed, "cannot read " + name + ": " + strerror(errno));
        data = static_cast<const uint8_t *>(in);
    }

    // What the file may make this process take: the memory budget (LibRaw's
    // buffers) and room for the file, the program and a frame of its
    // regions; the stack a careful parser needs; no core files.
    limit(RLIMIT_CPU, cpu_seconds);
    limit(RLIMIT_AS, rlim_t(std::min<uint64_t>(io.max_memory, uint64_t(1) << 44) * 2 + size + (uint64_t(512) << 20)));
    limit(RLIMIT_STACK, rlim_t(16) << 20);
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_NOFILE, 16);
    filter_system_calls();

    libraw_decoder decoder(name, io);
    run_step(1, [&] {
        if (size == 0) throw read_error("cannot read " + name + " as a camera raw file: it is empty");
        injected_fault("open");
        decoder.open(data, size);
        write_report(decoder.reading(), *report);
    });
    say_done(1);
    char command = 0;
    if (read(decoder_socket_fd, &command, 1) != 1 || command != 'd') _exit(0);

    run_step(2, [&] {
        injected_fault("decode");
        region_threshold.store(std::max<size_t>(decoder.sample_buffer_bytes(), 1 << 16));
        decoder.decode();
        region_threshold.store(SIZE_MAX);
        const raw_reading &r = decoder.reading();
        write_report(r, *report);
        const size_t frame_end = r.origin + size_t(r.metadata.height - 1) * size_t(r.pitch) +
                                 size_t(r.metadata.width) * 2;
        region *place = region_of(r.buffer);
        if (place == nullptr || size_t(r.buffer - place->start) + r.buffer_bytes > place->bytes) {
            // A buffer of the heap (a build whose allocator is a
            // sanitizer's): its frame rows are copied to a region.
            uint8_t *copy = static_cast<uint8_t *>(take_region(frame_end));
            if (copy == nullptr) throw failure(error_kind::too_large, "not enough memory to hand over the samples of " + name);
            memcpy(copy, r.buffer, frame_end);
            place = region_of(copy);
            report->origin = r.origin;
        } else {
            report->origin = uint64_t(r.buffer - place->start) + r.origin;
        }
        report->samples_offset = place->offset;
        report->samples_bytes = place->bytes;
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
