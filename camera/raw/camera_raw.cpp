#include "camera/raw/camera_raw.h"

#include <libraw/libraw.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/raw/dng_layout.h"
#include "formats/format_registry.h"
#include "host/korvan_host.h"

namespace korvan_camera {

namespace {

// Colour of a site as LibRaw numbers it: 0 red, 1 green, 2 blue, 3 the
// second green of four-colour descriptions.
enum site_colour { red = 0, green = 1, blue = 2 };

int plain_colour(int c) { return c == 3 ? green : c; }

// The 16-bit FourCC whose row 0 starts with colours a, b.
uint32_t bayer16_fourcc(int a, int b) {
    return korvan::bayer_fourcc(korvan::bayer_phase_of_row(korvan::bayer_colour(a), korvan::bayer_colour(b)), 16);
}

// True when the colour pattern is one 2x2 Bayer tile repeated: every 2x2
// block holds red, blue and two greens on a diagonal.
bool is_2x2_bayer(LibRaw &raw) {
    const libraw_iparams_t &id = raw.imgdata.idata;
    if (id.filters < 1000 || id.is_foveon) return false;
    if (raw.get_internal_data_pointer()->internal_output_params.fuji_width != 0) return false;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 2; ++c)
            if (raw.FC(r, c) != raw.FC(r & 1, c)) return false;
    const int c00 = plain_colour(raw.FC(0, 0)), c01 = plain_colour(raw.FC(0, 1));
    const int c10 = plain_colour(raw.FC(1, 0)), c11 = plain_colour(raw.FC(1, 1));
    if (c00 == green) return c11 == green && c01 != green && c10 != green && c01 != c10;
    return c01 == green && c10 == green && c11 != green && c00 != c11;
}

std::string describe_sensor(LibRaw &raw) {
    const libraw_iparams_t &id = raw.imgdata.idata;
    if (id.filters == 9) return "an X-Trans (6x6) colour filter";
    if (id.is_foveon) return "a three-layer sensor";
    if (id.filters == 0) return "no colour filter mosaic (a linear or three-colour image)";
    return "a colour filter pattern that is not a 2x2 Bayer tile";
}


}  // namespace

struct raw_file::state {
    // LibRaw holds large buffers in its object; it lives on the heap.
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(0);
    // A file given in memory (or read from standard input), needed until
    // the samples are decoded: LibRaw reads it in place.
    std::vector<uint8_t> bytes;
    std::string name;
    raw_metadata metadata;
    bool decoded = false;
    // What LibRaw's decoder reported of damaged or missing data, and
    // whether that is accepted.
    std::string damage;
    bool accept_damaged = false;
};

raw_file::raw_file() = default;
raw_file::~raw_file() = default;
raw_file::raw_file(raw_file &&) noexcept = default;
raw_file &raw_file::operator=(raw_file &&) noexcept = default;

namespace {

// LibRaw's report of damaged data (a position in the file, or -1 where the
// data ends early), which it would otherwise print itself.
void on_data_error(void *data, const char *, const int offset) {
    raw_file::state &s = *static_cast<raw_file::state *>(data);
    if (!s.damage.empty()) return;
    s.damage = offset < 0 ? "its data ends early" : "damaged data at byte " + std::to_string(offset);
}

// A new state for a file named name, LibRaw's reports going to it.
std::unique_ptr<raw_file::state> new_state(const std::string &name, const io_options &io) {
    auto s = std::make_unique<raw_file::state>();
    s->name = name;
    s->accept_damaged = io.accept_damaged;
    s->raw->set_dataerror_handler(on_data_error, s.get());
    // LibRaw's own bound on the buffers it takes for the samples: the
    // memory budget rather than its fixed default.
    s->raw->imgdata.params.max_raw_memory_mb =
        unsigned(std::min<uint64_t>(std::max<uint64_t>(memory_budget(io) >> 20, 1), UINT_MAX));
    return s;
}

// The header checks and the metadata of an opened file; bytes is the size
// of the file. A DNG's layout is checked against the file (at path, or in
// s.bytes when it was given in memory) before anything is decoded.
void read_header(raw_file::state &s, int status, long long bytes, const std::string &path,
                 const io_options &io) {
    LibRaw &raw = *s.raw;
    const std::string &name = s.name;
    if (status != LIBRAW_SUCCESS)
        throw read_error("cannot read " + name + " as a camera raw file: " + libraw_strerror(status));
    const libraw_image_sizes_t &sz = raw.imgdata.sizes;
    check_input_pixels("the raw frame of " + name, sz.raw_width, sz.raw_height, io);
    raw_metadata &m = s.metadata;
    m.make = raw.imgdata.idata.make;
    m.model = raw.imgdata.idata.model;
    m.camera = m.make + " " + m.model;
    if (!is_2x2_bayer(raw))
        throw failure(error_kind::unsupported_input, name + " (" + m.camera + ") has " +
                                                         describe_sensor(raw) +
                                                         "; develop reads 2x2 Bayer sensors only");
    // A raw frame is never stored in less than half a bit per pixel: a
    // header that claims more pixels than that is damaged, and its buffer
    // is not allocated.
    if (double(sz.raw_width) * double(sz.raw_height) > 16.0 * double(bytes))
        throw read_error(name + " claims a " + std::to_string(sz.raw_width) + "x" +
                         std::to_string(sz.raw_height) + " raw frame in " + std::to_string(bytes) +
                         " bytes; the file is damaged");
    m.orientation = sz.flip & 7;
    if (raw.imgdata.idata.dng_version != 0)
        m.orientation = check_dng_layout(name, path, path.empty() ? &s.bytes : nullptr).orientation;
    m.visible_width = sz.width;
    m.visible_height = sz.height;
    m.crop_top = sz.top_margin & 1;
    m.crop_left = sz.left_margin & 1;
    m.width = (int32_t(sz.width) - m.crop_left) & ~1;
    m.height = (int32_t(sz.height) - m.crop_top) & ~1;
    if (m.width < 2 || m.height < 2)
        throw read_error(name + " has a visible area of " + std::to_string(sz.width) + "x" +
                         std::to_string(sz.height) + ", too small to demosaic");
    m.fourcc = bayer16_fourcc(plain_colour(raw.COLOR(m.crop_top, m.crop_left)),
                              plain_colour(raw.COLOR(m.crop_top, m.crop_left + 1)));

    // White balance: the file's as-shot multipliers, else the daylight
    // ones derived from its colour matrix; as gains whose smallest is 1, so
    // that every colour reaches full scale at the white level and clipped
    // highlights stay white.
    const libraw_colordata_t &col = raw.imgdata.color;
    const float *mul = col.cam_mul[0] > 0 && col.cam_mul[1] > 0 && col.cam_mul[2] > 0 ? col.cam_mul
                       : col.pre_mul[0] > 0 && col.pre_mul[1] > 0 && col.pre_mul[2] > 0
                           ? col.pre_mul
                           : nullptr;
    if (mul != nullptr)
        for (int c = 0; c < 3; ++c)
            m.as_shot_gains[size_t(c)] = mul[c] / std::min(mul[0], std::min(mul[1], mul[2]));
    const float *day = col.pre_mul;
    m.has_daylight = day[0] > 0 && day[1] > 0 && day[2] > 0 && std::isfinite(day[0]) &&
                     std::isfinite(day[1]) && std::isfinite(day[2]);
    if (m.has_daylight)
        for (int c = 0; c < 3; ++c)
            m.daylight_gains[size_t(c)] = day[c] / std::min(day[0], std::min(day[1], day[2]));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.camera_to_srgb[size_t(3 * i + j)] = col.rgb_cam[i][j];
    const libraw_imgother_t &other = raw.imgdata.other;
    m.iso_speed = other.iso_speed;
    m.shutter_seconds = other.shutter;
    m.aperture = other.aperture;
    m.focal_length_mm = other.focal_len;
    m.timestamp = (long long)other.timestamp;
}

}  // namespace

raw_file raw_file::open(const std::string &path, const io_options &io) {
    if (path == "-") {
        // LibRaw seeks in its input: standard input is read whole first.
        return open_bytes(read_file(path, std::min<uint64_t>(io.max_pixels * 4 + (64u << 20), memory_budget(io))),
                          input_name(path), io);
    }
    raw_file f;
    f.state_ = new_state(input_name(path), io);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw read_error("cannot read " + f.state_->name + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw read_error("cannot read " + f.state_->name + ": it is a folder; develop reads camera raw files");
    if (!S_ISREG(st.st_mode))
        throw read_error("cannot read " + f.state_->name + ": not a regular file; develop reads camera raw "
                         "files (\"-\" reads standard input)");
    read_header(*f.state_, f.state_->raw->open_file(path.c_str()), (long long)st.st_size, path, io);
    return f;
}

raw_file raw_file::open_bytes(std::vector<uint8_t> bytes, const std::string &name,
                              const io_options &io) {
    raw_file f;
    f.state_ = new_state(name, io);
    f.state_->bytes = std::move(bytes);
    std::vector<uint8_t> &b = f.state_->bytes;
    read_header(*f.state_, f.state_->raw->open_buffer(b.data(), b.size()), (long long)b.size(), "", io);
    return f;
}

result<raw_file> open_raw_file(const std::string &path, const io_options &io) {
    return catch_failure([&] { return raw_file::open(path, io); });
}

result<raw_file> open_raw_bytes(std::vector<uint8_t> bytes, const std::string &name, const io_options &io) {
    return catch_failure([&] { return raw_file::open_bytes(std::move(bytes), name, io); });
}

// A raw_file that holds no file (default-constructed, or moved from) has
// no name and empty metadata, and refuses to decode.
const std::string &raw_file::name() const {
    static const std::string none;
    return state_ ? state_->name : none;
}
const std::string &raw_file::damage() const { return state_->damage; }
const raw_metadata &raw_file::metadata() const {
    static const raw_metadata none;
    return state_ ? state_->metadata : none;
}
bool raw_file::decoded() const { return state_ && state_->decoded; }

int raw_file::site_colour(int r, int c) const {
    if (!state_) throw argument_error("no raw file is open");
    const raw_metadata &m = state_->metadata;
    return plain_colour(state_->raw->COLOR(r + m.crop_top, c + m.crop_left));
}

void raw_file::decode() {
    if (!state_) throw argument_error("no raw file is open");
    state &s = *state_;
    if (s.decoded) return;
    LibRaw &raw = *s.raw;
    raw_metadata &m = s.metadata;
    const int status = raw.unpack();
    if (status != LIBRAW_SUCCESS)
        throw read_error("cannot read the raw samples of " + s.name + ": " + libraw_strerror(status));
    if (s.damage.empty() && raw.error_count() > 0) s.damage = "damaged data";
    if (!s.damage.empty() && !s.accept_damaged)
        throw read_error(s.name + " is damaged: " + s.damage +
                         "; nothing is developed from it (--accept-damaged develops it anyway)");
    s.bytes = std::vector<uint8_t>();
    if (raw.imgdata.rawdata.raw_image == nullptr)
        throw failure(error_kind::unsupported_input, s.name + " (" + m.camera +
                                                         ") holds no single-channel mosaic; develop "
                                                         "reads 2x2 Bayer sensors only");

    // Black level of each site of the frame's 2x2 tile (frame coordinates):
    // the common level, the per-colour level and a repeating pattern.
    const libraw_colordata_t &col = raw.imgdata.color;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const int vr = r + m.crop_top, vc = c + m.crop_left;  // visible coordinates
            uint32_t b = col.black + col.cblack[raw.COLOR(vr, vc)];
            if (col.cblack[4] != 0 && col.cblack[5] != 0 &&
                col.cblack[4] * col.cblack[5] <= LIBRAW_CBLACK_SIZE - 6)
                b += col.cblack[6 + (vr % col.cblack[4]) * col.cblack[5] + vc % col.cblack[5]];
            m.site_black[size_t(2 * r + c)] = b;
        }
    m.white = col.maximum;
    m.black = (m.site_black[0] + m.site_black[1] + m.site_black[2] + m.site_black[3] + 2) / 4;
    for (uint32_t b : m.site_black)
        if (b >= m.white)
            throw read_error(s.name + " has a black level (" + std::to_string(b) +
                             ") at or above its white level (" + std::to_string(m.white) +
                             "); the file is damaged");
    s.decoded = true;
}

frame raw_file::samples() const {
    if (!state_ || !state_->decoded) throw argument_error("the samples of a raw file are there once it is decoded");
    const state &s = *state_;
    const raw_metadata &m = s.metadata;
    const libraw_image_sizes_t &sz = s.raw->imgdata.sizes;
    const size_t raw_pitch = sz.raw_pitch / 2;
    ushort *origin = s.raw->imgdata.rawdata.raw_image +
                     size_t(sz.top_margin + m.crop_top) * raw_pitch + size_t(sz.left_margin + m.crop_left);
    frame out;
    out.fourcc = m.fourcc;
    out.width = m.width;
    out.height = m.height;
    plane_memory plane(0, 0);
    plane.data = reinterpret_cast<uint8_t *>(origin);
    plane.pitch = int32_t(raw_pitch * 2);
    out.planes.push_back(std::move(plane));
    return out;
}

std::vector<uint16_t> normalisation_tables(const raw_file &file, const std::array<float, 3> &gains,
                                           const uint16_t *curve) {
    if (!file.decoded()) throw argument_error("a raw file's levels are known once it is decoded");
    for (float g : gains)
        if (!(g > 0) || !std::isfinite(g)) throw read_error("white balance gains must be above 0");
    const raw_metadata &m = file.metadata();
    // With 16-bit raw values and four sites a table is cheaper than
    // dividing per pixel.
    std::vector<uint16_t> tables(4 * 65536);
    for (int s = 0; s < 4; ++s) {
        const uint32_t black = m.site_black[size_t(s)];
        const double range = double(m.white - black);
        const double scale = 65535.0 * double(gains[size_t(file.site_colour(s >> 1, s & 1))]);
        uint16_t *t = &tables[size_t(s) * 65536];
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint32_t level = std::min<uint32_t>(v, m.white);
            const double n = level <= black ? 0.0 : double(level - black) * scale / range;
            t[v] = n >= 65535.0 ? 65535 : uint16_t(floor(n + 0.5));
            if (curve != nullptr) t[v] = curve[t[v]];
        }
    }
    return tables;
}

void normalise(const frame &mosaic, const std::vector<uint16_t> &tables, int threads) {
    const plane_memory &plane = mosaic.planes[0];
    const int32_t width = mosaic.width;
    korvan_host::for_rows(unsigned(threads), mosaic.height, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint16_t *row = reinterpret_cast<uint16_t *>(plane.row(y));
            const uint16_t *t0 = &tables[size_t((y & 1) * 2) * 65536];
            const uint16_t *t1 = t0 + 65536;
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
    const std::shared_ptr<raw_file> file = std::make_shared<raw_file>(raw_file::open(path, io));
    const raw_metadata &m = file->metadata();
    if (frame_size) frame_size(m.width, m.height);
    file->decode();
    camera_raw out;
    out.file = file;
    out.metadata = m;
    out.mosaic = file->samples();
    out.mosaic_gains = mosaic_gains(out);
    normalise(out.mosaic, normalisation_tables(*file, out.mosaic_gains, sample_curve), threads);
    return out;
}

}  // namespace korvan_camera
