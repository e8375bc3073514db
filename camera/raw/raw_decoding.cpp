#include "camera/raw/raw_decoding.h"

#include <libraw/libraw.h>
#include <limits.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>

#include "camera/raw/dng_layout.h"
#include "camera/files/error.h"
#include "formats/format_registry.h"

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

// A file in memory as LibRaw reads it, which ends the parse (as LibRaw's
// own end-of-file exception) once it has asked for data past the end of the
// file a million times: a damaged count that makes a parser loop over
// nothing (an entry count of 2^32 read past the end) stops there in
// milliseconds instead of minutes.
class bounded_stream : public LibRaw_buffer_datastream {
public:
    bounded_stream(const uint8_t *data, size_t size)
        : LibRaw_buffer_datastream(const_cast<uint8_t *>(data), size), size_(size) {}
    int read(void *ptr, size_t sz, size_t nmemb) override {
        if (uint64_t(tell()) >= size_ && sz * nmemb != 0) past_end();
        return LibRaw_buffer_datastream::read(ptr, sz, nmemb);
    }
    int get_char() override {
        if (uint64_t(tell()) >= size_) past_end();
        return LibRaw_buffer_datastream::get_char();
    }

private:
    void past_end() {
        if (++reads_past_end_ > (1u << 20)) throw LIBRAW_EXCEPTION_IO_EOF;
    }
    uint64_t size_;
    unsigned reads_past_end_ = 0;
};

// LibRaw's report of damaged data (a position in the file, or -1 where the
// data ends early), which it would otherwise print itself.
void on_data_error(void *data, const char *, const int offset) {
    std::string &damage = *static_cast<std::string *>(data);
    if (!damage.empty()) return;
    damage = offset < 0 ? "its data ends early" : "damaged data at byte " + std::to_string(offset);
}

void on_memory_error(void *, const char *, const char *) {}

// LibRaw's status as a message in the library's words rather than its own
// ("Unsufficient memory", "Image too big for processing").
std::string status_text(int status, uint64_t budget) {
    if (status == LIBRAW_UNSUFFICIENT_MEMORY || status == LIBRAW_TOO_BIG)
        return "not enough memory to decode it within the memory budget of " +
               std::to_string((budget + (1u << 19)) >> 20) + " MiB (--max-memory MIB sets the budget)";
    if (status == LIBRAW_IO_ERROR) return "its data ends early or cannot be read";
    return libraw_strerror(status);
}

// The failure of a LibRaw step: too_large where memory ran out.
failure libraw_failure(int status, const std::string &what, uint64_t budget) {
    const bool memory = status == LIBRAW_UNSUFFICIENT_MEMORY || status == LIBRAW_TOO_BIG;
    return {memory ? error_kind::too_large : error_kind::read_failed, what + status_text(status, budget)};
}

// The signatures of picture formats that are no camera raw file.
const char *picture_signature(const uint8_t *data, size_t size) {
    static const struct {
        const char *bytes;
        size_t length;
        const char *name;
    } known[] = {{"\x89PNG\r\n\x1a\n", 8, "a PNG picture"}, {"\xff\xd8\xff", 3, "a JPEG picture"},
                 {"GIF8", 4, "a GIF picture"},               {"BM", 2, "a BMP picture"},
                 {"\0\0\0\x0cjP  ", 8, "a JPEG 2000 picture"}, {"qoif", 4, "a QOI picture"}};
    for (const auto &k : known)
        if (size >= k.length && memcmp(data, k.bytes, k.length) == 0) return k.name;
    if (size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0) return "a WebP picture";
    return nullptr;
}

}  // namespace

struct libraw_decoder::libraw_state {
    // LibRaw holds large buffers in its object; it lives on the heap.
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(0);
    std::unique_ptr<bounded_stream> stream;
    io_options io;
    uint64_t budget = 0;
};

libraw_decoder::libraw_decoder() : state_(std::make_unique<libraw_state>()) {}

libraw_decoder::libraw_decoder(const std::string &name, const io_options &io) : libraw_decoder() {
    configure(name, io);
}

void libraw_decoder::configure(const std::string &name, const io_options &io) {
    name_ = name;
    accept_damaged_ = io.accept_damaged;
    LibRaw &raw = *state_->raw;
    raw.set_dataerror_handler(on_data_error, &reading_.damage);
    raw.set_memerror_handler(on_memory_error, nullptr);
    state_->io = io;
    state_->budget = memory_budget(io);
    // LibRaw's own bound on the buffers it takes for the samples: the
    // memory budget rather than its fixed default.
    raw.imgdata.params.max_raw_memory_mb =
        unsigned(std::min<uint64_t>(std::max<uint64_t>(state_->budget >> 20, 1), UINT_MAX));
}

libraw_decoder::~libraw_decoder() = default;

namespace {

// Whether LibRaw names the same camera for size bytes of zeros as for the
// file: then nothing but the file's length identified it (LibRaw's table
// of headerless sensor dumps), and any bytes of that length would do.
bool identified_by_size_alone(const LibRaw &raw, size_t size) {
    void *zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED) return false;
    bool same = false;
    {
        auto blank = std::make_unique<LibRaw>(0);
        blank->set_memerror_handler(on_memory_error, nullptr);
        bounded_stream stream(static_cast<const uint8_t *>(zeros), size);
        if (blank->open_datastream(&stream) == LIBRAW_SUCCESS)
            same = strcmp(blank->imgdata.idata.make, raw.imgdata.idata.make) == 0 &&
                   strcmp(blank->imgdata.idata.model, raw.imgdata.idata.model) == 0;
        blank->recycle();
    }
    munmap(zeros, size);
    return same;
}

bool is_tiff_header(const uint8_t *data, size_t size) {
    return size >= 4 && (memcmp(data, "II*\0", 4) == 0 || memcmp(data, "MM\0*", 4) == 0);
}

}  // namespace

void libraw_decoder::open(const uint8_t *data, size_t size) {
    libraw_state &s = *state_;
    LibRaw &raw = *s.raw;
    const std::string &name = name_;
    s.stream = std::make_unique<bounded_stream>(data, size);
    const int status = raw.open_datastream(s.stream.get());
    if (status != LIBRAW_SUCCESS) {
        if (const char *what = picture_signature(data, size))
            throw failure(error_kind::unsupported_input,
                          name + " is " + what + ", not a camera raw file; develop reads camera raw files");
        throw libraw_failure(status, "cannot read " + name + " as a camera raw file: ", s.budget);
    }
    const libraw_image_sizes_t &sz = raw.imgdata.sizes;
    check_input_pixels("the raw frame of " + name, sz.raw_width, sz.raw_height, s.io);
    raw_metadata &m = reading_.metadata;
    m.make = raw.imgdata.idata.make;
    m.model = raw.imgdata.idata.model;
    m.camera = m.make + " " + m.model;
    // A file that LibRaw knows only by its length (headerless sensor dumps)
    // is taken when asked for, and never when it is a picture of another
    // format.
    if (!is_tiff_header(data, size) && identified_by_size_alone(raw, size)) {
        if (const char *what = picture_signature(data, size))
            throw failure(error_kind::unsupported_input,
                          name + " is " + what + ", not a camera raw file; develop reads camera raw files");
        if (!s.io.accept_headerless_raw)
            throw failure(error_kind::unsupported_input,
                          name + " has no camera raw header; only its length (" + std::to_string(size) +
                              " bytes) matches a headerless " + m.camera +
                              " sensor dump (--headerless-raw reads it as one)");
    }
    if (!is_2x2_bayer(raw))
        throw failure(error_kind::unsupported_input, name + " (" + m.camera + ") has " + describe_sensor(raw) +
                                                         "; develop reads 2x2 Bayer sensors only");
    // SMaL's decoder spends about half a microsecond per pixel whatever the
    // data holds, so that a small file of random bytes takes minutes.
    if (strcmp(raw.imgdata.idata.make, "SMaL") == 0)
        throw failure(error_kind::unsupported_input,
                      name + " (" + m.camera + ") is a SMaL file, which is not read: its decoder's work is "
                                               "not bounded by the file's size");
    // A raw frame is never stored in less than half a bit per pixel: a
    // header that claims more pixels than that is damaged, and its buffer
    // is not allocated.
    if (double(sz.raw_width) * double(sz.raw_height) > 16.0 * double(size))
        throw read_error(name + " claims a " + std::to_string(sz.raw_width) + "x" + std::to_string(sz.raw_height) +
                         " raw frame in " + std::to_string(size) + " bytes; the file is damaged");
    // The visible area lies inside the raw frame, or parts of the picture
    // would come from rows and columns no decoder writes.
    if (uint64_t(sz.top_margin) + sz.height > sz.raw_height || uint64_t(sz.left_margin) + sz.width > sz.raw_width)
        throw read_error(name + " has a visible area (" + std::to_string(sz.width) + "x" + std::to_string(sz.height) +
                         " from row " + std::to_string(sz.top_margin) + ", column " +
                         std::to_string(sz.left_margin) + ") that reaches past its " + std::to_string(sz.raw_width) +
                         "x" + std::to_string(sz.raw_height) + " raw frame; the file is damaged");
    // Canon's slice table divides every sample's position: a slice of
    // width 0 is damage, not a layout.
    const ushort *slice = raw.get_internal_data_pointer()->unpacker_data.cr2_slice;
    if (slice[0] != 0 && (slice[1] == 0 || slice[2] == 0))
        throw read_error(name + " is damaged: its slice table gives a slice of width 0");
    m.orientation = sz.flip & 7;
    if (raw.imgdata.idata.dng_version != 0) m.orientation = check_dng_layout(name, data, size).orientation;
    m.visible_width = sz.width;
    m.visible_height = sz.height;
    m.raw_width = sz.raw_width;
    m.raw_height = sz.raw_height;
    m.top_margin = sz.top_margin;
    m.left_margin = sz.left_margin;
    m.crop_top = sz.top_margin & 1;
    m.crop_left = sz.left_margin & 1;
    m.width = (int32_t(sz.width) - m.crop_left) & ~1;
    m.height = (int32_t(sz.height) - m.crop_top) & ~1;
    if (m.width < 2 || m.height < 2)
        throw read_error(name + " has a visible area of " + std::to_string(sz.width) + "x" +
                         std::to_string(sz.height) + ", too small to demosaic");
    for (int k = 0; k < 4; ++k)
        reading_.colours[k] = plain_colour(raw.COLOR(m.crop_top + (k >> 1), m.crop_left + (k & 1)));
    m.fourcc = bayer16_fourcc(reading_.colours[0], reading_.colours[1]);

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
    m.has_daylight = day[0] > 0 && day[1] > 0 && day[2] > 0 && std::isfinite(day[0]) && std::isfinite(day[1]) &&
                     std::isfinite(day[2]);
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

size_t libraw_decoder::sample_buffer_bytes() const {
    const libraw_image_sizes_t &sz = state_->raw->imgdata.sizes;
    return size_t(sz.raw_width) * size_t(sz.raw_height) * 2;
}

void libraw_decoder::decode() {
    LibRaw &raw = *state_->raw;
    raw_metadata &m = reading_.metadata;
    const int status = raw.unpack();
    if (status != LIBRAW_SUCCESS)
        throw libraw_failure(status, "cannot read the raw samples of " + name_ + ": ", state_->budget);
    std::string &damage = reading_.damage;
    if (damage.empty() && raw.error_count() > 0) damage = "damaged data";
    if (!damage.empty() && !accept_damaged_)
        throw read_error(name_ + " is damaged: " + damage +
                         "; nothing is developed from it (--accept-damaged develops it anyway)");
    if (raw.imgdata.rawdata.raw_image == nullptr)
        throw failure(error_kind::unsupported_input,
                      name_ + " (" + m.camera +
                          ") holds no single-channel mosaic; develop reads 2x2 Bayer sensors only");

    // Black level of each site of the frame's 2x2 tile (frame coordinates):
    // the common level, the per-colour level and a repeating pattern.
    const libraw_colordata_t &col = raw.imgdata.color;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const int vr = r + m.crop_top, vc = c + m.crop_left;  // visible coordinates
            uint32_t b = col.black + col.cblack[raw.COLOR(vr, vc)];
            if (col.cblack[4] != 0 && col.cblack[5] != 0 && col.cblack[4] * col.cblack[5] <= LIBRAW_CBLACK_SIZE - 6)
                b += col.cblack[6 + (vr % col.cblack[4]) * col.cblack[5] + vc % col.cblack[5]];
            m.site_black[size_t(2 * r + c)] = b;
        }
    m.white = col.maximum;
    m.black = (m.site_black[0] + m.site_black[1] + m.site_black[2] + m.site_black[3] + 2) / 4;
    for (uint32_t b : m.site_black)
        if (b >= m.white)
            throw read_error(name_ + " has a black level (" + std::to_string(b) + ") at or above its white level (" +
                             std::to_string(m.white) + "); the file is damaged");
    const libraw_image_sizes_t &sz = raw.imgdata.sizes;
    m.raw_width = sz.raw_width;
    m.raw_height = sz.raw_height;
    reading_.buffer = reinterpret_cast<const uint8_t *>(raw.imgdata.rawdata.raw_image);
    reading_.pitch = int32_t(sz.raw_pitch);
    reading_.buffer_bytes = size_t(sz.raw_pitch) * sz.raw_height;
    reading_.origin = size_t(sz.top_margin + m.crop_top) * sz.raw_pitch + size_t(sz.left_margin + m.crop_left) * 2;
}

}  // namespace korvan_camera
