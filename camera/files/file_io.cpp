#include "camera/files/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "camera/files/error.h"

namespace korvan_camera {

namespace {

std::string system_reason() { return strerror(errno); }

// Folder part of a path, "." when it has none.
std::string folder_of(const std::string &path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Regular files that are inputs of this run, by device and inode.
std::vector<std::pair<dev_t, ino_t>> &input_identities() {
    static std::vector<std::pair<dev_t, ino_t>> ids;
    return ids;
}

void remember_input(const struct stat &st) {
    if (S_ISREG(st.st_mode)) input_identities().emplace_back(st.st_dev, st.st_ino);
}

bool is_input(const struct stat &st) {
    const auto &ids = input_identities();
    return std::find(ids.begin(), ids.end(), std::make_pair(st.st_dev, st.st_ino)) != ids.end();
}

// Outputs in a folder the program names them in (see note_contained_output).
std::vector<std::string> &contained_outputs() {
    static std::vector<std::string> paths;
    return paths;
}

// The files contained outputs went to, so that a later output of the run
// never replaces an earlier one (names a case-insensitive file system does
// not tell apart, a hard link made meanwhile).
struct written_output {
    dev_t dev;
    ino_t ino;
    std::string path;
};
std::vector<written_output> &written_outputs() {
    static std::vector<written_output> files;
    return files;
}

bool is_contained(const std::string &path) {
    const auto &paths = contained_outputs();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// What kind of entry a stat describes, for messages.
std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The temporary file being written, removed by the signal handler. The
// path is set and cleared with the signals blocked, so the handler sees
// either no path or a whole one, and never the final name after the rename.
char pending_temporary[PATH_MAX + 1];
volatile sig_atomic_t temporary_pending = 0;

// Every signal whose default action ends the program and that a handler
// may catch. SIGXFSZ is not among them: it is ignored, so that a write past
// the file-size limit fails with EFBIG and is reported like any other
// failed write.
const int cleanup_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                               SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};

class signals_blocked {
public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanup_signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

void on_cleanup_signal(int sig) {
    if (temporary_pending) unlink(pending_temporary);
    // The handler was installed with SA_RESETHAND: the default action now
    // ends the program with the signal's own status.
    raise(sig);
}

void set_pending(const std::string &temp) {
    if (temp.size() <= PATH_MAX) {
        memcpy(pending_temporary, temp.c_str(), temp.size() + 1);
        temporary_pending = 1;
    }
}

// Follows a chain of symbolic links at the last component of path (the
// folders on the way are left to the system) to the name the data is to
// end up under, which may not exist yet.
std::string final_target(const std::string &path) {
    std::string p = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || size_t(n) >= buf.size())
            throw write_error("cannot write " + path + ": cannot read the link " + p);
        const std::string link(buf.data(), size_t(n));
        p = link[0] == '/' ? link : folder_of(p) + "/" + link;
    }
    throw write_error("cannot write " + path + ": too many levels of symbolic links");
}

void finish_stream(FILE *f, const std::string &shown) {
    if (fflush(f) != 0 || ferror(f) != 0) throw write_error("cannot write " + shown + ": " + system_reason());
}

// Standard output, a device or a FIFO: written as the data comes.
void write_directly(FILE *f, const std::string &shown, const std::function<void(FILE *)> &write) {
    write(f);
    finish_stream(f, shown);
}

void write_device(const std::string &path, const std::function<void(FILE *)> &write) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw write_error("cannot write " + path + ": " + system_reason());
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const std::string reason = system_reason();
        close(fd);
        throw write_error("cannot write " + path + ": " + reason);
    }
    try {
        write_directly(f, path, write);
    } catch (...) {
        fclose(f);
        throw;
    }
    if (fclose(f) != 0) throw write_error("cannot write " + path + ": " + system_reason());
}

// An unnamed file in folder (O_TMPFILE), which the system removes by itself
// however the program ends, SIGKILL included; -1 where the file system or
// the system cannot make one, or cannot give it a name later (linkat
// through /proc/self/fd).
int open_unnamed(const std::string &folder) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0) return fd;
    close(fd);
#else
    (void)folder;
#endif
    return -1;
}

// A name in folder no entry has yet, for a file about to be renamed over
// its final name: ".korvan-" and six letters.
std::string fresh_temporary_name(const std::string &folder, unsigned attempt) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t v = uint64_t(getpid()) * 0x9e3779b97f4a7c15ull ^ uint64_t(time(nullptr)) ^
                 (uint64_t(attempt) << 40) ^ uint64_t(uintptr_t(&attempt));
    std::string name = folder + "/.korvan-";
    for (int i = 0; i < 6; ++i, v /= 62) name += letters[v % 62];
    return name;
}

// Renames the complete temporary file temp (the pending one) to target, or
// removes it. Called with the cleanup signals blocked.
void rename_into_place(const std::string &temp, const std::string &target, const std::string &shown) {
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const std::string reason = system_reason();
        unlink(temp.c_str());
        temporary_pending = 0;
        throw write_error("cannot write " + shown + ": " + reason);
    }
    temporary_pending = 0;
}

// Gives the unnamed file fd the name target: directly when target does not
// exist, else under a fresh temporary name renamed over target. Called with
// the cleanup signals blocked.
void link_unnamed(int fd, const std::string &target, bool replacing, const std::string &shown) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (!replacing) {
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
        if (errno != EEXIST) throw write_error("cannot write " + shown + ": " + system_reason());
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = fresh_temporary_name(folder_of(target), attempt);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            throw write_error("cannot write " + shown + ": " + system_reason());
        }
        set_pending(temp);
        rename_into_place(temp, target, shown);
        return;
    }
    throw write_error("cannot write " + shown + ": no free temporary name in " + folder_of(target));
}

// Writes a file beside target and puts it in target's place only when it
// is complete. old is the file being replaced, or null for a new one.
// Where it can, the file has no name until then (see open_unnamed);
// otherwise it is a temporary file that the cleanup signals remove.
void replace_file(const std::string &shown, const std::string &target, const struct stat *old,
                  const std::function<void(FILE *)> &write) {
    int fd = open_unnamed(folder_of(target));
    const bool unnamed = fd >= 0;
    // A short fixed prefix, so that any name the folder can hold leaves
    // room for the temporary one.
    std::string temp = folder_of(target) + "/.korvan-XXXXXX";
    if (!unnamed) {
        signals_blocked blocked;
        fd = mkostemp(&temp[0], O_CLOEXEC);
        if (fd >= 0) set_pending(temp);
    }
    if (fd < 0) throw write_error("cannot write " + shown + ": " + system_reason());
    auto discard = [&] {
        if (unnamed) return;
        signals_blocked blocked;
        unlink(temp.c_str());
        temporary_pending = 0;
    };
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const std::string reason = system_reason();
        close(fd);
        discard();
        throw write_error("cannot write " + shown + ": " + reason);
    }
    try {
        write_directly(f, shown, write);
    } catch (...) {
        fclose(f);
        discard();
        throw;
    }
    // The file is made readable by its owner only: give it the old file's
    // mode and owner, or the mode of an ordinary new file.
    if (old != nullptr) {
        fchmod(fd, old->st_mode & 07777);
        if (geteuid() == 0 && fchown(fd, old->st_uid, old->st_gid) == 0)
            fchmod(fd, old->st_mode & 07777);  // chown clears set-id bits
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    if (unnamed) {
        try {
            signals_blocked blocked;
            link_unnamed(fd, target, old != nullptr, shown);
        } catch (...) {
            fclose(f);
            throw;
        }
        fclose(f);  // flushed and linked already: nothing is left to fail
        return;
    }
    if (fclose(f) != 0) {
        const std::string reason = system_reason();
        discard();
        throw write_error("cannot write " + shown + ": " + reason);
    }
    signals_blocked blocked;
    rename_into_place(temp, target, shown);
}

bool is_read_only(const std::string &path, const struct stat &st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

}  // namespace

namespace {

// The number in the file at path (a limit of a control group), 0 when
// there is none or it says "max".
uint64_t limit_in(const std::string &path) {
    uint64_t v = 0;
    if (FILE *f = fopen(path.c_str(), "r")) {
        unsigned long long n = 0;
        if (fscanf(f, "%llu", &n) == 1) v = n;
        fclose(f);
    }
    return v;
}

// Physical memory, or the limit of this process's control group when lower.
uint64_t machine_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    const uint64_t bytes = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : (uint64_t(4) << 30);
    const uint64_t limit = cgroup_memory_limit("/proc/self/cgroup", "/sys/fs/cgroup");
    return limit != 0 ? std::min(bytes, limit) : bytes;
}

}  // namespace

uint64_t cgroup_memory_limit(const std::string &membership, const std::string &root) {
    FILE *f = fopen(membership.c_str(), "r");
    if (f == nullptr) return 0;
    uint64_t lowest = 0;
    auto take = [&](uint64_t v) {
        if (v != 0 && (lowest == 0 || v < lowest)) lowest = v;
    };
    // Every limit on the way from the group to the root of its hierarchy
    // bounds it: cgroup v2 ("0::/path", memory.max under root) and the v1
    // memory controller ("N:memory:/path", or among others "N:cpu,memory:",
    // memory.limit_in_bytes under root/memory).
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string entry(line);
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
        const size_t first = entry.find(':'), second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string group = entry.substr(second + 1);
        std::string folder, file;
        if (entry.compare(0, first, "0") == 0 && controllers.empty()) {
            folder = root;
            file = "memory.max";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            folder = root + "/memory";
            file = "memory.limit_in_bytes";
        } else {
            continue;
        }
        for (;;) {
            take(limit_in(folder + group + (group.empty() || group.back() != '/' ? "/" : "") + file));
            if (group.empty() || group == "/") break;
            group.erase(group.find_last_of('/'));
        }
    }
    fclose(f);
    return lowest;
}

namespace {

std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MiB"; }

}  // namespace

uint64_t memory_budget(const io_options &io) {
    static const uint64_t machine = machine_memory() / 4 * 3;
    return io.max_memory != 0 ? io.max_memory : machine;
}

void check_input_pixels(const std::string &what, int64_t width, int64_t height, const io_options &io) {
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (pixels > io.max_pixels)
        throw korvan_camera::failure(error_kind::too_large, what + " is " + size + ", " +
                       std::to_string(pixels) + " pixels, more than the input limit of " +
                       std::to_string(io.max_pixels) +
                       " (--max-megapixels raises it)");
    const uint64_t needed = pixels * io.working_bytes_per_pixel;
    if (needed > memory_budget(io))
        throw korvan_camera::failure(
            error_kind::too_large,
            what + " is " + size + ": converting it needs about " + mib(needed) + " of memory, more than the " +
                "memory budget of " + mib(memory_budget(io)) +
                (io.max_memory != 0 ? "" : " (three quarters of this machine's memory)") +
                "; --max-memory MIB sets the budget");
}

uint64_t largest_picture_file(const io_options &io) { return io.max_pixels * 8 + (64u << 20); }

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string &path) { return path == "-" ? "standard output" : path; }

input_file::input_file(const std::string &path) : path_(path) {
    if (path == "-") {
        file_ = stdin;
    } else {
        file_ = fopen(path.c_str(), "rb");
        if (file_ == nullptr) throw read_error("cannot open " + path + ": " + system_reason());
        owned_ = true;
    }
    struct stat st;
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (owned_) fclose(file_);
            throw read_error("cannot read " + path + ": it is a folder");
        }
        if (S_ISREG(st.st_mode)) regular_size_ = int64_t(st.st_size);
    }
}

input_file::~input_file() {
    if (owned_) fclose(file_);
}

void note_input(const std::string &path) {
    struct stat st;
    if (path == "-" ? fstat(0, &st) == 0 : stat(path.c_str(), &st) == 0) remember_input(st);
}

std::vector<uint8_t> read_rest(const input_file &in, std::vector<uint8_t> bytes, uint64_t max_bytes) {
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        if (bytes.size() + n > max_bytes)
            throw read_error(input_name(in.path()) + " is larger than " + std::to_string(max_bytes) +
                           " bytes, more than an input within the limit needs");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (ferror(in.get())) throw read_error("cannot read " + input_name(in.path()) + ": " + system_reason());
    return bytes;
}

std::vector<uint8_t> read_file(const std::string &path, uint64_t max_bytes) {
    input_file in(path);
    return read_rest(in, {}, max_bytes);
}

namespace {

// Up to size bytes of in, fewer where it ends first; grows with the data
// rather than to the size asked for, so a short stream takes only the
// memory of what it holds.
std::vector<uint8_t> read_up_to(const input_file &in, uint64_t size) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) {
        const size_t have = bytes.size();
        const size_t want = size_t(std::min<uint64_t>(size - have, std::max<size_t>(have, 1 << 16)));
        bytes.resize(have + want);
        const size_t got = fread(bytes.data() + have, 1, want, in.get());
        bytes.resize(have + got);
        if (got < want) {
            if (ferror(in.get())) throw read_error("cannot read " + input_name(in.path()) + ": " + system_reason());
            break;
        }
    }
    return bytes;
}

}  // namespace

std::vector<uint8_t> read_rows(const std::string &path, uint64_t start, uint64_t row_bytes, uint64_t stride,
                               uint64_t rows, const std::string &what) {
    input_file in(path);
    const uint64_t end = rows == 0 ? start : start + (rows - 1) * stride + row_bytes;
    auto short_input = [&](const std::string &length) {
        return read_error(input_name(path) + " has " + length + " bytes; " + what + " needs " + std::to_string(end) +
                          " (" + std::to_string(start) + " before it)");
    };
    const int64_t length = in.regular_size();
    if (length >= 0 && uint64_t(length) < end) throw short_input(std::to_string(length));
    // Memory for the rows alone, whatever lies between them.
    std::vector<uint8_t> bytes(size_t(rows * row_bytes));
    uint64_t at = 0;  // where the input stands
    std::vector<uint8_t> skip;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t row_start = start + r * stride;
        if (length >= 0) {
            if (fseeko(in.get(), off_t(row_start), SEEK_SET) != 0)
                throw read_error("cannot read " + input_name(path) + ": " + system_reason());
        } else {
            skip.resize(1 << 16);
            for (uint64_t left = row_start - at; left > 0;) {
                const size_t want = size_t(std::min<uint64_t>(left, skip.size()));
                const size_t got = fread(skip.data(), 1, want, in.get());
                left -= got;
                if (got < want) throw short_input("only " + std::to_string(row_start - left));
            }
        }
        uint8_t *row = bytes.data() + r * row_bytes;
        const size_t got = fread(row, 1, size_t(row_bytes), in.get());
        if (got < row_bytes) {
            if (ferror(in.get())) throw read_error("cannot read " + input_name(path) + ": " + system_reason());
            throw short_input("only " + std::to_string(row_start + got));
        }
        at = row_start + row_bytes;
    }
    return bytes;
}

std::vector<uint8_t> read_exact(const std::string &path, uint64_t size, const std::string &what) {
    input_file in(path);
    auto wrong_length = [&](const std::string &length) {
        return read_error(input_name(path) + " has " + length + " bytes; " + what + " needs " +
                        std::to_string(size));
    };
    if (in.regular_size() >= 0 && uint64_t(in.regular_size()) != size)
        throw wrong_length(std::to_string(in.regular_size()));
    std::vector<uint8_t> bytes = read_up_to(in, size);
    if (bytes.size() < size) throw wrong_length(std::to_string(bytes.size()));
    if (fgetc(in.get()) != EOF) throw wrong_length("more than " + std::to_string(size));
    return bytes;
}

namespace {

// An output the program named inside a folder: only ever a regular file of
// that folder, replaced whole. The entry is looked at without following a
// link and without opening it for reading or writing (O_PATH never blocks,
// on a FIFO either); whatever it is, the finished file is renamed over the
// name, which replaces a link or FIFO put there meanwhile rather than
// writing through it.
void remember_written(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) written_outputs().push_back({st.st_dev, st.st_ino, path});
}

void write_contained(const std::string &path, const io_options &io,
                     const std::function<void(FILE *)> &write) {
#ifdef O_PATH
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
    struct stat st;
    if (fd < 0) {
        if (errno == ENOENT) {
            replace_file(path, path, nullptr, write);
            remember_written(path);
            return;
        }
        if (errno != ELOOP || lstat(path.c_str(), &st) != 0)
            throw write_error("cannot write " + path + ": " + system_reason());
    } else {
        const int status = fstat(fd, &st);
        close(fd);
        if (status != 0) throw write_error("cannot write " + path + ": " + system_reason());
    }
    if (!S_ISREG(st.st_mode))
        throw write_error("cannot write " + path + ": it is " + kind_of(st.st_mode) +
                       "; outputs in the output folder replace regular files only");
    if (is_input(st)) throw write_error("cannot write " + path + ": it is an input of this run");
    for (const written_output &w : written_outputs()) {
        if (w.dev != st.st_dev || w.ino != st.st_ino) continue;
        // Only while the file this run wrote is still there under its name:
        // once another process has replaced it, its inode number may come
        // back on any new file, another run's output among them.
        struct stat now;
        if (lstat(w.path.c_str(), &now) == 0 && now.st_dev == w.dev && now.st_ino == w.ino)
            throw write_error("cannot write " + path + ": it is the file " + w.path + " was written to in this run");
    }
    if (!io.force && is_read_only(path, st))
        throw write_error("cannot write " + path + ": the file is read-only (--force replaces it)");
    replace_file(path, path, &st, write);
    remember_written(path);
}

}  // namespace

void note_contained_output(const std::string &path) { contained_outputs().push_back(path); }

std::string output_identity(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::weakly_canonical(final_target(path), ec);
    return "name " + (ec ? final_target(path) : target.string());
}

void write_output(const std::string &path, const io_options &io,
                  const std::function<void(FILE *)> &write) {
    if (path == "-") {
        write_directly(stdout, output_name(path), write);
        return;
    }
    if (is_contained(path)) {
        write_contained(path, io, write);
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw write_error("cannot write " + path + ": it is a folder");
        if (is_input(st))
            throw write_error("cannot write " + path + ": it is an input of this run");
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
            write_device(path, write);
            return;
        }
        if (!S_ISREG(st.st_mode))
            throw write_error("cannot write " + path + ": not a file, device or FIFO");
        const std::string target = final_target(path);
        if (!io.force && is_read_only(target, st))
            throw write_error("cannot write " + path + ": the file is read-only (--force replaces it)");
        replace_file(path, target, &st, write);
        return;
    }
    if (errno != ENOENT) throw write_error("cannot write " + path + ": " + system_reason());
    replace_file(path, final_target(path), nullptr, write);
}

void write_bytes(const std::string &path, const uint8_t *data, size_t size, const io_options &io) {
    write_output(path, io, [&](FILE *f) {
        if (size != 0 && fwrite(data, 1, size, f) != size)
            throw write_error("cannot write " + output_name(path) + ": " + system_reason());
    });
}

void remove_temporaries_on_signals() {
    struct sigaction old_xfsz;
    if (sigaction(SIGXFSZ, nullptr, &old_xfsz) == 0 && old_xfsz.sa_handler == SIG_DFL)
        signal(SIGXFSZ, SIG_IGN);
    for (int s : cleanup_signals) {
        struct sigaction old;
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = on_cleanup_signal;
        act.sa_flags = SA_RESETHAND;
        sigemptyset(&act.sa_mask);
        sigaction(s, &act, nullptr);
    }
}

std::string link_target(const std::string &path) { return final_target(path); }

bool is_stream_output(const std::string &path) {
    if (path == "-") return true;
    struct stat st;
    return stat(path.c_str(), &st) == 0 &&
           (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode));
}

void make_folder(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path))
        throw write_error("cannot create folder " + path + ": " +
                       (ec ? ec.message() : std::string("a file of that name exists")));
}

}  // namespace korvan_camera
