/*
 * Opens a camera raw file, decodes it and turns its sensor samples into white-balanced 16-bit
 * levels. Opening reads only the header, either in a separate decoder process or with LibRaw in
 * this one; both ways fill the same state, so the accessors need not know which was taken.
 * Decoding follows as a second step, and samples, normalisation tables and sensor frame are
 * refused before it. Frames handed out borrow the state's memory, and normalising rewrites that
 * memory in place. read_camera_raw runs the whole sequence.
 */
#include "camera/raw/camera_raw.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/raw/raw_decoder_process.h"
#include "camera/raw/raw_decoding.h"
#include "host/korvan_host.h"

namespace korvan_camera {

namespace {

// A file mapped read-only, for reading in this process.
struct mapped_file {
    const uint8_t *data = nullptr;
    size_t size = 0;
    mapped_file() = default;
    // A copy would unmap the same pages a second time.
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;
    ~mapped_file() {
        if (data != nullptr) munmap(const_cast<uint8_t *>(data), size);
    }
};

}  // namespace

// Exactly one of process and local is set once a file is open; decode uses process to tell which
// way was taken.
struct raw_file::state {
    std::string name;
    raw_reading reading;
    bool decoded = false;
    // The frame's sample (0, 0) once decoded, and the bytes between rows.
    uint8_t *origin = nullptr;
    int32_t pitch = 0;
    // Decoded in the raw decoder process (the default), or in this one:
    // the file's bytes (given in memory, or mapped) and LibRaw.
    std::unique_ptr<raw_decoder_process> process;
    std::vector<uint8_t> bytes;
    mapped_file mapped;
    // Declared after bytes and mapped, so it is destroyed before them: the decoder goes before the
    // memory it was given.
    std::unique_ptr<libraw_decoder> local;
};

raw_file::raw_file() = default;
raw_file::~raw_file() = default;
raw_file::raw_file(raw_file &&) noexcept = default;
raw_file &raw_file::operator=(raw_file &&) noexcept = default;

namespace {

struct fd_closer {
    int fd;
    // A failed open leaves fd negative, so the closer can be set up before the result of open is
    // checked.
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

// Reads the header of the file open at fd (size bytes) in the decoder
// process.
std::unique_ptr<raw_file::state> isolated_state(const std::string &name, int fd, uint64_t size,
                                                const io_options &io) {
    auto s = std::make_unique<raw_file::state>();
    s->name = name;
    // Both callers close fd on return while the state lives on, so nothing in the state may count
    // on that descriptor number later.
    s->process = std::make_unique<raw_decoder_process>(fd, size, name, io);
    s->reading = s->process->reading();
    return s;
}

// Reads the header of the size bytes at data in this process; the state
// holds them (in bytes or mapped) until decode.
void read_locally(raw_file::state &s, const uint8_t *data, size_t size, const io_options &io) {
    s.local = std::make_unique<libraw_decoder>(s.name, io);
    s.local->open(data, size);
    s.reading = s.local->reading();
}

// The bytes of a file given in memory, in a memory file the decoder maps.
int memory_file_of(const std::vector<uint8_t> &bytes, const std::string &name) {
    const int fd = memfd_create("korvan-raw-input", MFD_CLOEXEC);
    if (fd < 0) throw read_error("cannot decode " + name + ": " + strerror(errno));
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // input writes nothing and gives an empty memory file.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The message is taken before close, which may change errno.
            const std::string why = strerror(errno);
            close(fd);
            throw read_error("cannot decode " + name + ": " + why);
        }
        done += size_t(n);
    }
    return fd;
}

}  // namespace

raw_file raw_file::open(const std::string &path, const io_options &io) {
    // The limit is 4 bytes per allowed pixel plus 64 MiB, or the memory budget if that is smaller:
    // 100,000,000 pixels allow 467,108,864 bytes.
    if (path == "-") {
        // LibRaw seeks in its input: standard input is read whole first.
        return open_bytes(read_file(path, std::min<uint64_t>(io.max_pixels * 4 + (64u << 20), memory_budget(io))),
                          input_name(path), io);
    }
    const std::string name = input_name(path);
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, so the file type check below
    // is reached; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const fd_closer closer{fd};
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) throw read_error("cannot read " + name + ": " + strerror(errno));
    // A folder opens read-only without error, so it has to be caught here.
    if (S_ISDIR(st.st_mode))
        throw read_error("cannot read " + name + ": it is a folder; develop reads camera raw files");
    if (!S_ISREG(st.st_mode))
        throw read_error("cannot read " + name + ": not a regular file; develop reads camera raw "
                         "files (\"-\" reads standard input)");
    raw_file f;
    if (!io.decode_raw_in_process) {
        f.state_ = isolated_state(name, fd, uint64_t(st.st_size), io);
        return f;
    }
    f.state_ = std::make_unique<state>();
    f.state_->name = name;
    mapped_file &m = f.state_->mapped;
    // mmap refuses a length of 0, so an empty file goes to the decoder as null and size 0.
    if (st.st_size > 0) {
        void *p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) throw read_error("cannot read " + name + ": " + strerror(errno));
        // Set only after the MAP_FAILED check, since the destructor unmaps whatever is not null.
        // The mapping outlasts the closing of fd.
        m.data = static_cast<const uint8_t *>(p);
        m.size = size_t(st.st_size);
    }
    read_locally(*f.state_, m.data, m.size, io);
    return f;
}

raw_file raw_file::open_bytes(std::vector<uint8_t> bytes, const std::string &name, const io_options &io) {
    raw_file f;
    if (!io.decode_raw_in_process) {
        const int fd = memory_file_of(bytes, name);
        const fd_closer closer{fd};
        const uint64_t size = bytes.size();
        // The memory file holds a copy now, so the vector is freed before decoding starts; its
        // size had to be taken first.
        bytes = std::vector<uint8_t>();
        f.state_ = isolated_state(name, fd, size, io);
        return f;
    }
    f.state_ = std::make_unique<state>();
    f.state_->name = name;
    // Moved into the state before the decoder sees them, because it is given a pointer that must
    // hold until decode.
    f.state_->bytes = std::move(bytes);
    read_locally(*f.state_, f.state_->bytes.data(), f.state_->bytes.size(), io);
    return f;
}

result<raw_file> open_raw_file(const std::string &path, const io_options &io) {
    return catch_failure([&] { return raw_file::open(path, io); });
}

result<raw_file> open_raw_bytes(std::vector<uint8_t> bytes, const std::string &name, const io_options &io) {
    // The lambda moves bytes away, so it can be run only once.
    return catch_failure([&] { return raw_file::open_bytes(std::move(bytes), name, io); });
}

// A raw_file that holds no file (default-constructed, or moved from) has
// no name and empty metadata, and refuses to decode.
const std::string &raw_file::name() const {
    // Static because a reference is returned, which must outlive the call.
    static const std::string none;
    return state_ ? state_->name : none;
}
const std::string &raw_file::damage() const { return state_->reading.damage; }
const raw_metadata &raw_file::metadata() const {
    static const raw_metadata none;
    return state_ ? state_->reading.metadata : none;
}
bool raw_file::decoded() const { return state_ && state_->decoded; }

// The colour pattern repeats every 2 rows and 2 columns, so only the parities count: row 3, column
// 4 gives index 2 * 1 + 0 = 2.
int raw_file::site_colour(int r, int c) const {
    if (!state_) throw argument_error("no raw file is open");
    return state_->reading.colours[2 * (r & 1) + (c & 1)];
}

// Further calls do nothing. The reading is fetched again because decoding may update it, and
// decoded is set last, so a throw on the way leaves the file undecoded.
void raw_file::decode() {
    if (!state_) throw argument_error("no raw file is open");
    state &s = *state_;
    if (s.decoded) return;
    if (s.process) {
        s.process->decode();
        s.reading = s.process->reading();
        s.origin = s.process->origin();
    } else {
        s.local->decode();
        s.reading = s.local->reading();
        // The const is cast away because normalise later writes through this pointer.
        s.origin = const_cast<uint8_t *>(s.reading.buffer) + s.reading.origin;
        s.bytes = std::vector<uint8_t>();
    }
    s.pitch = s.reading.pitch;
    s.decoded = true;
}

namespace {

// Wraps existing samples without copying them; the frame is valid only as long as the raw_file
// that holds them.
frame borrowed_frame(uint32_t fourcc, int32_t width, int32_t height, uint8_t *origin, int32_t pitch) {
    frame out;
    out.fourcc = fourcc;
    out.width = width;
    out.height = height;
    plane_memory plane(0, 0);
    plane.data = origin;
    plane.pitch = pitch;
    out.planes.push_back(std::move(plane));
    return out;
}

}  // namespace

frame raw_file::samples() const {
    if (!state_ || !state_->decoded) throw argument_error("the samples of a raw file are there once it is decoded");
    const state &s = *state_;
    const raw_metadata &m = s.reading.metadata;
    return borrowed_frame(m.fourcc, m.width, m.height, s.origin, s.pitch);
}

frame raw_file::sensor_samples() const {
    if (!state_ || !state_->decoded) throw argument_error("the samples of a raw file are there once it is decoded");
    const state &s = *state_;
    const raw_metadata &m = s.reading.metadata;
    // Steps back from the cropped picture's first sample to the sensor's, at 2 bytes a sample.
    // With 24 rows and 12 columns cut off in all and a pitch of 8000, that is 24 * 8000 + 12 * 2 =
    // 192024 bytes.
    const size_t before = size_t(m.top_margin + m.crop_top) * size_t(s.pitch) + size_t(m.left_margin + m.crop_left) * 2;
    return borrowed_frame(m.fourcc, m.raw_width, m.raw_height, s.origin - before, s.pitch);
}

// Builds one table of 65536 entries for each site of the 2 by 2 pattern, in the order 2 * (row &
// 1) + (column & 1) that normalise relies on. A curve, when given, is indexed by the normalised
// level and so needs 65536 entries too.
std::vector<uint16_t> normalisation_tables(const raw_file &file, const std::array<float, 3> &gains,
                                           const uint16_t *curve) {
    if (!file.decoded()) throw argument_error("a raw file's levels are known once it is decoded");
    // Written as !(g > 0) so that NaN is refused along with zero and negative gains.
    for (float g : gains)
        if (!(g > 0) || !std::isfinite(g)) throw read_error("white balance gains must be above 0");
    const raw_metadata &m = file.metadata();
    // With 16-bit raw values and four sites a table is cheaper than
    // dividing per pixel.
    std::vector<uint16_t> tables(4 * 65536);
    for (int s = 0; s < 4; ++s) {
        const uint32_t black = m.site_black[size_t(s)];
        // If white is not above black, no level exceeds black below, so every entry starts from 0
        // and this range is never divided by.
        const double range = double(m.white - black);
        const double scale = 65535.0 * double(gains[size_t(file.site_colour(s >> 1, s & 1))]);
        uint16_t *t = &tables[size_t(s) * 65536];
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint32_t level = std::min<uint32_t>(v, m.white);
            // With black 512, white 4608 and gain 2, the value 1536 gives 1024 * 131070 / 4096 =
            // 32767.5, stored as 32768; the value 3000 gives about 79615 and is clipped to 65535.
            const double n = level <= black ? 0.0 : double(level - black) * scale / range;
            t[v] = n >= 65535.0 ? 65535 : uint16_t(floor(n + 0.5));
            if (curve != nullptr) t[v] = curve[t[v]];
        }
    }
    return tables;
}

// Replaces the samples where they lie, so it must run just once on a decoded file: a second run
// would look up levels as if they were raw values.
void normalise(const frame &mosaic, const std::vector<uint16_t> &tables, int threads) {
    const plane_memory &plane = mosaic.planes[0];
    const int32_t width = mosaic.width;
    korvan_host::for_rows(unsigned(threads), mosaic.height, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint16_t *row = reinterpret_cast<uint16_t *>(plane.row(y));
            // y counts from the top of the frame, not of this thread's share, so the parity fits
            // the pattern: row 5 takes tables 2 and 3.
            const uint16_t *t0 = &tables[size_t((y & 1) * 2) * 65536];
            const uint16_t *t1 = t0 + 65536;
            // Columns are handled in pairs, which presumes an even width.
            for (int32_t x = 0; x < width; x += 2) {
                row[x] = t0[row[x]];
                row[x + 1] = t1[row[x + 1]];
            }
        }
    });
}

camera_raw read_camera_raw(
    const std::string &path, const io_options &io, int threads,
    const std::function<std::array<float, 3>(const camera_raw &)> &mosaic_gains,
    const std::function<void(int32_t width, int32_t height)> &frame_size,
    const uint16_t *sample_curve) {
    // Shared with the result, because the mosaic in it points into this file's memory.
    const std::shared_ptr<raw_file> file = std::make_shared<raw_file>(raw_file::open(path, io));
    // This reference stays good across decode, which assigns a new reading in place, so the
    // metadata copied below is that of the decoded file.
    const raw_metadata &m = file->metadata();
    // Called ahead of the decoding, so a throw from it spares that work.
    if (frame_size) frame_size(m.width, m.height);
    file->decode();
    camera_raw out;
    out.file = file;
    out.metadata = m;
    out.mosaic = file->samples();
    // The gains are worked out from the untouched raw samples, so this must come before normalise.
    // Unlike frame_size, this function must be set.
    out.mosaic_gains = mosaic_gains(out);
    normalise(out.mosaic, normalisation_tables(*file, out.mosaic_gains, sample_curve), threads);
    return out;
}

}  // namespace korvan_camera
