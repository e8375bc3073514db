/*
 * Reads inputs whole into memory under a size bound, and writes outputs so that a regular file is
 * replaced only when its new content is complete. write_output sends standard output, devices and
 * FIFOs straight through; for other targets it fills a temporary file in the same folder and
 * renames it. Two pieces of state are shared: the identities of the inputs, which write_output
 * refuses to overwrite, and the path of the pending temporary, which the signal handler unlinks.
 * So note_input has to run before the outputs are written, and remove_temporaries_on_signals
 * before an interruption is to be cleaned up after.
 */
#include "camera/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "camera/error.h"

namespace korvan_camera {

namespace {

// Reads errno as it stands, so callers that must close or unlink first take this string before
// they do.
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
    // Devices and pipes are left out, so a terminal, say, can be both input and output of one run.
    if (S_ISREG(st.st_mode)) input_identities().emplace_back(st.st_dev, st.st_ino);
}

bool is_input(const struct stat &st) {
    // Device and inode also match when the output names the input by another spelling, a hard link
    // or a symbolic link.
    const auto &ids = input_identities();
    return std::find(ids.begin(), ids.end(), std::make_pair(st.st_dev, st.st_ino)) != ids.end();
}

// The temporary file being written, removed by the signal handler. The
// path is set and cleared with the signals blocked, so the handler sees
// either no path or a whole one, and never the final name after the rename.
char pending_temporary[PATH_MAX + 1];
// Raised only after the path is copied whole. The handler looks at this flag before it touches the
// path.
volatile sig_atomic_t temporary_pending = 0;

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the cleanup signals back for the life of a scope. The destructor restores the earlier mask
// instead of unblocking, so a signal that was already blocked stays so.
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

// Keeps to unlink and raise, which a signal handler may call; stdio or allocation here could
// deadlock on a lock the interrupted code holds.
void on_cleanup_signal(int sig) {
    if (temporary_pending) unlink(pending_temporary);
    // The handler was installed with SA_RESETHAND: the default action now
    // ends the program with the signal's own status.
    raise(sig);
}

void set_pending(const std::string &temp) {
    // A path too long for the buffer is not recorded, so the handler cannot unlink a truncated
    // name. The ordinary error paths still remove that file.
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
    // Renaming onto a link would replace the link itself, hence the search for its end. The bound
    // stops circles such as a to b to a.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // Some file systems report size 0 for a link, so PATH_MAX stands in. The extra byte shows
        // whether the link has grown since lstat: a full buffer may hold a cut name and is
        // refused.
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || size_t(n) >= buf.size())
            throw write_error("cannot write " + path + ": cannot read the link " + p);
        const std::string link(buf.data(), size_t(n));
        // A relative link counts from the folder that holds it: out/latest pointing to run7.png
        // gives out/run7.png.
        p = link[0] == '/' ? link : folder_of(p) + "/" + link;
    }
    throw write_error("cannot write " + path + ": too many levels of symbolic links");
}

void finish_stream(FILE *f, const std::string &shown) {
    // fflush brings out errors of data still buffered; ferror catches an earlier failed write that
    // the callback did not report.
    if (fflush(f) != 0 || ferror(f) != 0) throw write_error("cannot write " + shown + ": " + system_reason());
}

// Standard output, a device or a FIFO: written as the data comes.
void write_directly(FILE *f, const std::string &shown, const std::function<void(FILE *)> &write) {
    write(f);
    finish_stream(f, shown);
}

void write_device(const std::string &path, const std::function<void(FILE *)> &write) {
    // Without O_CREAT, a device that has vanished since the check is an error and not a new
    // ordinary file. O_NOCTTY keeps a terminal from becoming the controlling one.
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

// Writes a temporary file beside target and renames it to target. old is
// the file being replaced, or null for a new one.
void replace_file(const std::string &shown, const std::string &target, const struct stat *old,
                  const std::function<void(FILE *)> &write) {
    // A short fixed prefix, so that any name the folder can hold leaves
    // room for the temporary one.
    std::string temp = folder_of(target) + "/.korvan-XXXXXX";
    int fd;
    {
        // Creation and registration share one blocked section; a signal between them would leave a
        // file the handler does not know of. mkostemp fills in the X's in temp itself, so the real
        // name is what gets registered.
        signals_blocked blocked;
        fd = mkostemp(&temp[0], O_CLOEXEC);
        if (fd >= 0) set_pending(temp);
    }
    if (fd < 0) throw write_error("cannot write " + shown + ": " + system_reason());
    // Every failure before the rename step ends here. Unlinking and clearing the flag happen
    // together, so the handler does not unlink the name a second time.
    auto discard = [&] {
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
    // mkstemp creates the file readable by its owner only: give it the old
    // file's mode and owner, or the mode of an ordinary new file.
    if (old != nullptr) {
        fchmod(fd, old->st_mode & 07777);
        // Only root can generally give a file to another owner; for other users the new file stays
        // their own.
        if (geteuid() == 0 && fchown(fd, old->st_uid, old->st_gid) == 0)
            fchmod(fd, old->st_mode & 07777);  // chown clears set-id bits
    } else {
        // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    // Closing can still report a write error, so it comes before the rename, while the old file is
    // untouched.
    if (fclose(f) != 0) {
        const std::string reason = system_reason();
        discard();
        throw write_error("cannot write " + shown + ": " + reason);
    }
    // Stays in force to the end of the function, over both the rename and the clearing of the
    // flag. Source and target share a folder, so the rename replaces the name in one step and
    // readers find either the old file or the new one.
    signals_blocked blocked;
    if (rename(temp.c_str(), target.c_str()) != 0) {
        const std::string reason = system_reason();
        unlink(temp.c_str());
        temporary_pending = 0;
        throw write_error("cannot write " + shown + ": " + reason);
    }
    temporary_pending = 0;
}

bool is_read_only(const std::string &path, const struct stat &st) {
    // The mode bits are tested as well because access lets root write nearly anything; a 0444 file
    // thus counts as read-only for root too.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

}  // namespace

void check_input_pixels(const std::string &what, int64_t width, int64_t height, const io_options &io) {
    // Multiplied in 64 bits: 70000 x 70000 is 4900000000, which would wrap in 32. A picture of
    // exactly max_pixels passes.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (pixels > io.max_pixels)
        throw korvan_camera::failure(error_kind::too_large, what + " is " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                       std::to_string(pixels) + " pixels, more than the input limit of " +
                       std::to_string(io.max_pixels) +
                       " (--max-megapixels raises it)");
}

// Eight bytes for each permitted pixel plus 64 MiB: a limit of 100000000 pixels allows 867108864
// bytes.
uint64_t largest_picture_file(const io_options &io) { return io.max_pixels * 8 + (64u << 20); }

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }
std::string output_name(const std::string &path) { return path == "-" ? "standard output" : path; }

input_file::input_file(const std::string &path) : path_(path) {
    if (path == "-") {
        file_ = stdin;
    } else {
        file_ = fopen(path.c_str(), "rb");
        if (file_ == nullptr) throw read_error("cannot open " + path + ": " + system_reason());
        // Marks the stream as opened here; standard input is not marked, so the destructor leaves
        // it open.
        owned_ = true;
    }
    struct stat st;
    if (fstat(fileno(file_), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // The destructor does not run when a constructor throws, so the file is closed by
            // hand.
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
    // For "-" descriptor 0 is examined, so a file redirected to standard input is protected as
    // well. A path that cannot be examined is passed over without an error.
    if (path == "-" ? fstat(0, &st) == 0 : stat(path.c_str(), &st) == 0) remember_input(st);
}

std::vector<uint8_t> read_rest(const input_file &in, std::vector<uint8_t> bytes, uint64_t max_bytes) {
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        // Bytes handed in by the caller count towards the limit. The test comes before the append,
        // so the vector does not outgrow max_bytes.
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

std::vector<uint8_t> read_exact(const std::string &path, uint64_t size, const std::string &what) {
    input_file in(path);
    auto wrong_length = [&](const std::string &length) {
        return read_error(input_name(path) + " has " + length + " bytes; " + what + " needs " +
                        std::to_string(size));
    };
    // A regular file of the wrong size is refused before anything is read; a negative size means
    // it is not known, as for a pipe.
    if (in.regular_size() >= 0 && uint64_t(in.regular_size()) != size)
        throw wrong_length(std::to_string(in.regular_size()));
    // Grows with the data rather than to the size asked for, so a short
    // stream takes only the memory of what it holds.
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) {
        const size_t have = bytes.size();
        // Each read at most doubles what is held, starting from 65536 bytes: a size of 200000 is
        // read as 65536, 65536 and 68928.
        const size_t want = size_t(std::min<uint64_t>(size - have, std::max<size_t>(have, 1 << 16)));
        bytes.resize(have + want);
        const size_t got = fread(bytes.data() + have, 1, want, in.get());
        bytes.resize(have + got);
        if (got < want) {
            if (ferror(in.get()))
                throw read_error("cannot read " + input_name(path) + ": " + system_reason());
            throw wrong_length(std::to_string(bytes.size()));
        }
    }
    // Tries for one byte beyond the end, the only way to notice a stream that is too long. For
    // size 0 the loop is skipped and this test decides alone.
    if (fgetc(in.get()) != EOF) throw wrong_length("more than " + std::to_string(size));
    return bytes;
}

void write_output(const std::string &path, const io_options &io,
                  const std::function<void(FILE *)> &write) {
    if (path == "-") {
        write_directly(stdout, output_name(path), write);
        return;
    }
    struct stat st;
    // stat follows links, so a link to a device is written directly and a link to an input is
    // refused.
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
        // A rename needs write permission on the folder, not on the file, so a read-only file
        // would be replaced without complaint but for this test.
        if (!io.force && is_read_only(target, st))
            throw write_error("cannot write " + path + ": the file is read-only (--force replaces it)");
        replace_file(path, target, &st, write);
        return;
    }
    // Only a missing name means a new file. A dangling link arrives here too, and its target is
    // then created while the link stays.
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
    for (int s : cleanup_signals) {
        struct sigaction old;
        // A signal the program was started with as ignored, as nohup does with SIGHUP, stays
        // ignored.
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = on_cleanup_signal;
        // Restores the default action on entry to the handler, without which its raise would call
        // the handler again instead of ending the program.
        act.sa_flags = SA_RESETHAND;
        sigemptyset(&act.sa_mask);
        sigaction(s, &act, nullptr);
    }
}

std::string link_target(const std::string &path) { return final_target(path); }

bool is_stream_output(const std::string &path) {
    if (path == "-") return true;
    struct stat st;
    // Matches the cases write_output writes directly; a name that does not exist yet gives false.
    return stat(path.c_str(), &st) == 0 &&
           (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode));
}

void make_folder(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // An existing folder is no error.
    if (ec || !std::filesystem::is_directory(path))
        throw write_error("cannot create folder " + path + ": " +
                       (ec ? ec.message() : std::string("a file of that name exists")));
}

}  // namespace korvan_camera
