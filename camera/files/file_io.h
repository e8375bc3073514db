// Reading inputs and writing outputs without ever destroying data.
//
// An input is a path or "-" (standard input). Every input is read only as
// far as its real content needs: raw frames exactly to the bytes their size
// calls for, and no input may make the program allocate more than the
// input limit (see io_options).
//
// Where an output goes depends on what its path names:
// - "-": standard output, written directly.
// - a character or block device, or a FIFO: opened and written directly, as
//   the data comes (nothing is created, removed or renamed).
// - a symbolic link: its final target, under these same rules.
// - a regular file, or a name that does not exist yet: written to a
//   temporary file in the same folder and renamed over the name only when
//   everything was written, so a failure or an interrupt never leaves a
//   truncated file. A replaced file keeps its mode (and, when the program
//   may, its owner). A read-only file is refused unless io_options::force.
// - a folder, a socket, or a file that is also an input of the same run:
//   refused.
// An output the program names inside a folder (a batch's output folder,
// see note_contained_output) follows none of this: it is a regular file of
// that folder or nothing. A link, FIFO, device or any other entry of its
// name is refused, never followed or opened.
//
// The file being written has no name in the folder until it is complete
// (an unnamed O_TMPFILE file, given its name with linkat), so no signal,
// SIGKILL included, can leave part of it behind; on file systems without
// unnamed files it is a ".korvan-" temporary file, removed on every
// terminating signal a program may catch. A file-size limit (SIGXFSZ)
// makes the write fail with a message rather than end the program.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace korvan_camera {

// How inputs are read and outputs written; every reading and writing
// function takes these.
struct io_options {
    bool force = false;                   // replace read-only files
    uint64_t max_pixels = 1000000000ull;  // largest input, in pixels
    int png_compression = 1;              // zlib level of PNG outputs, 0 to 9
    // Camera raw files whose decoder reports damaged or missing data are
    // developed anyway (see raw_file::damage) instead of refused.
    bool accept_damaged = false;
    // Files that only their length identifies as a camera's headerless
    // sensor dump are read as one instead of refused.
    bool accept_headerless_raw = false;
    // Camera raw files are decoded in a separate process (the raw decoder,
    // see raw_decoder_path) under limits of processor time, memory and
    // system calls, so that a file that crashes or hangs the decoder is an
    // error for that file alone. Set for trusted files only, to decode them
    // in this process instead.
    bool decode_raw_in_process = false;
    // The processor time the decoder may take for one file, in seconds (0:
    // 10 plus 1 for every 4 MiB of the file); the wall-clock time allowed is
    // three times that.
    unsigned raw_decoder_seconds = 0;
    // The memory a conversion may take, in bytes (0: memory_budget's
    // default), and what it takes per pixel of its input (0: unchecked).
    uint64_t max_memory = 0;
    uint32_t working_bytes_per_pixel = 0;
};

// The memory conversions may take: io.max_memory, or by default three
// quarters of this machine's memory (of its control group's limit, when
// lower).
uint64_t memory_budget(const io_options &io);

// The lowest memory limit on the control groups a process belongs to, as
// membership (its /proc/PID/cgroup) names them, from the group to the root
// of its hierarchy, with cgroup v2 and v1's memory controller mounted at
// root (/sys/fs/cgroup); 0 when none is set.
uint64_t cgroup_memory_limit(const std::string &membership, const std::string &root);

// Nothing, or a too_large failure naming what when a width x height input
// has more than io.max_pixels pixels, or when its working memory
// (io.working_bytes_per_pixel a pixel) is above memory_budget(io).
void check_input_pixels(const std::string &what, int64_t width, int64_t height, const io_options &io);

// The largest picture file an input within the limit can need: 16-bit RGBA
// stored without compression, and room for everything else in the file.
// Files that must be read whole (TIFF, a PNG from a stream) may be no
// larger.
uint64_t largest_picture_file(const io_options &io);

// How a path is named in messages: "standard input"/"standard output" for
// "-", else the path itself.
std::string input_name(const std::string &path);
std::string output_name(const std::string &path);

// An open input: a file, or standard input for "-".
class input_file {
public:
    explicit input_file(const std::string &path);
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    FILE *get() const { return file_; }
    const std::string &path() const { return path_; }
    // The size of a regular file, or -1 for streams and devices.
    int64_t regular_size() const { return regular_size_; }

private:
    std::string path_;
    FILE *file_ = nullptr;
    bool owned_ = false;
    int64_t regular_size_ = -1;
};

// Marks the file at path ("-": whatever standard input reads) as an input
// of this run, which no output of the run may replace. Commands mark their
// inputs before writing anything.
void note_input(const std::string &path);

// Marks path, a name the program made inside an output folder, as an
// output written by the stricter rule above.
void note_contained_output(const std::string &path);

// What an output path ends up writing: the same string for two paths that
// name one file (through links, "..", or hard links of an existing file).
std::string output_identity(const std::string &path);

// The whole content of an input, at most max_bytes (an input error past
// that).
std::vector<uint8_t> read_file(const std::string &path, uint64_t max_bytes);

// bytes (what was read of in already) and the rest of in, at most max_bytes
// in all.
std::vector<uint8_t> read_rest(const input_file &in, std::vector<uint8_t> bytes, uint64_t max_bytes);

// Exactly size bytes of an input: an input error, naming what the bytes are
// for ("a 16x4 8-bit mosaic"), when it holds fewer or more.
std::vector<uint8_t> read_exact(const std::string &path, uint64_t size, const std::string &what);

// rows rows of row_bytes each of an input, the first start bytes in and
// each stride bytes after the one before, one after another without what
// lies between them (a file is sought over it, a stream read past it): an
// input error, naming what, when the input ends before the last row. What
// follows it is not read. Memory is taken for the rows alone.
std::vector<uint8_t> read_rows(const std::string &path, uint64_t start, uint64_t row_bytes, uint64_t stride,
                               uint64_t rows, const std::string &what);

// Writes an output through write(file) by the rules above. write throws on
// failure; nothing of the output is left behind on any error.
void write_output(const std::string &path, const io_options &io,
                  const std::function<void(FILE *)> &write);

void write_bytes(const std::string &path, const uint8_t *data, size_t size, const io_options &io);

// Makes write_output's temporary files go away when the program is stopped
// by a signal, and turns SIGXFSZ into a failed write. Called once at
// start-up.
void remove_temporaries_on_signals();

// The name a chain of symbolic links at path ends in (path itself when it
// is no link), which need not exist.
std::string link_target(const std::string &path);

// Whether an output path is written directly (standard output, a device or
// a FIFO, also through symbolic links) rather than as a file.
bool is_stream_output(const std::string &path);

// Creates a folder and its parents when missing.
void make_folder(const std::string &path);

}  // namespace korvan_camera
