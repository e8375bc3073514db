/*
 * Reads whole files into memory and replaces output files by way of a temporary file and a rename,
 * turning system errors into io_error messages that name the path. The byte writer is a small
 * callback on the general atomic writer, which owns the stream: a callback writes to it but must
 * not close it. Error text is taken from errno before any cleanup call can overwrite it.
 */
#include "tools/file_io.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tools/cli_error.h"

namespace korvan_cli {

namespace {

std::string system_reason() { return strerror(errno); }

// Folder part of a path, "." when it has none.
std::string folder_of(const std::string &path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) throw io_error("cannot open " + path + ": " + system_reason());
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. An
    // empty file gives an empty vector.
    const bool failed = ferror(f) != 0;
    const std::string reason = system_reason();
    fclose(f);
    if (failed) throw io_error("cannot read " + path + ": " + reason);
    return bytes;
}

void write_file_atomically(const std::string &path, const std::function<void(FILE *)> &write) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw io_error("cannot write " + path + ": it is a folder");
    // The temporary sits in the target's folder because rename cannot cross file systems.
    // "out/a.png" gives "out/.a.png.XXXXXX", and mkstemp replaces the X's in place, so temp then
    // holds the real name.
    std::string temp = folder_of(path) + "/." + std::filesystem::path(path).filename().string() +
                       ".XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) throw io_error("cannot write " + path + ": " + system_reason());
    // From here the stream owns fd, and fclose closes both; close(fd) is right only when fdopen
    // fails.
    FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        const std::string reason = system_reason();
        close(fd);
        unlink(temp.c_str());
        throw io_error("cannot write " + path + ": " + reason);
    }
    try {
        write(f);
        if (fflush(f) != 0 || ferror(f) != 0)
            throw io_error("cannot write " + path + ": " + system_reason());
    } catch (...) {
        fclose(f);
        unlink(temp.c_str());
        throw;
    }
    // mkstemp creates the file readable by its owner only; give it the
    // permissions of an ordinary new file.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this gives 0666 & ~022 = 0644.
    fchmod(fd, 0666 & ~mask);
    // Closing can still report a write error, so it comes before the rename, while the old file is
    // untouched.
    if (fclose(f) != 0) {
        const std::string reason = system_reason();
        unlink(temp.c_str());
        throw io_error("cannot write " + path + ": " + reason);
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const std::string reason = system_reason();
        unlink(temp.c_str());
        throw io_error("cannot write " + path + ": " + reason);
    }
}

void write_bytes_atomically(const std::string &path, const uint8_t *data, size_t size) {
    write_file_atomically(path, [&](FILE *f) {
        if (size != 0 && fwrite(data, 1, size, f) != size)
            throw io_error("cannot write " + path + ": " + system_reason());
    });
}

void make_folder(const std::string &path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path))
        throw io_error("cannot create folder " + path + ": " +
                       (ec ? ec.message() : std::string("a file of that name exists")));
}

}  // namespace korvan_cli
