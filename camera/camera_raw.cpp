#include "camera/camera_raw.h"

#include <libraw/libraw.h>
#include <sys/stat.h>

#include <math.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/error.h"
#include "camera/file_io.h"
#include "camera/parallel_rows.h"

namespace korvan_camera {

namespace {

// Colour of a site as LibRaw numbers it: 0 red, 1 green, 2 blue, 3 the
// second green of four-colour descriptions.
enum site_colour { red = 0, green = 1, blue = 2 };

int plain_colour(int c) { return c == 3 ? green : c; }

// The 16-bit FourCC whose row 0 starts with colours a, b.
uint32_t bayer16_fourcc(int a, int b) {
    if (a == blue && b == green) return KORVAN_FOURCC_BG16;
    if (a == green && b == blue) return KORVAN_FOURCC_GB16;
    if (a == green && b == red) return KORVAN_FOURCC_BA16;
    return KORVAN_FOURCC_RG16;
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

long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace

camera_raw read_camera_raw(
    const std::string &path, const io_options &io, int threads,
    const std::function<std::array<float, 3>(const camera_raw &)> &mosaic_gains,
    const std::function<void(int32_t width, int32_t height)> &frame_size,
    const uint16_t *sample_curve) {
    const std::string name = input_name(path);
    // LibRaw holds large buffers in its object; keep it off the stack.
    const std::shared_ptr<LibRaw> raw = std::make_shared<LibRaw>(0);
    // Standard input is read whole first (LibRaw seeks in its input); the
    // buffer is needed until the samples are decoded.
    std::vector<uint8_t> piped;
    long long bytes = 0;
    int status;
    if (path == "-") {
        piped = read_file(path, io.max_pixels * 4 + (64u << 20));
        bytes = (long long)piped.size();
        status = raw->open_buffer(piped.data(), piped.size());
    } else {
        bytes = file_size(path);
        if (bytes < 0) throw read_error("cannot read " + name + ": no such file or not accessible");
        status = raw->open_file(path.c_str());
    }
    if (status != LIBRAW_SUCCESS)
        throw read_error("cannot read " + name + " as a camera raw file: " + libraw_strerror(status));
    const libraw_image_sizes_t &sz = raw->imgdata.sizes;
    check_input_pixels("the raw frame of " + name, sz.raw_width, sz.raw_height, io);
    const std::string camera =
        std::string(raw->imgdata.idata.make) + " " + raw->imgdata.idata.model;
    if (!is_2x2_bayer(*raw))
        throw korvan_camera::failure(error_kind::unsupported_input, name + " (" + camera + ") has " + describe_sensor(*raw) +
                       "; develop reads 2x2 Bayer sensors only");
    // A raw frame is never stored in less than half a bit per pixel: a
    // header that claims more pixels than that is damaged, and its buffer
    // is not allocated.
    if (double(sz.raw_width) * double(sz.raw_height) > 16.0 * double(bytes))
        throw read_error(name + " claims a " + std::to_string(sz.raw_width) + "x" +
                       std::to_string(sz.raw_height) + " raw frame in " + std::to_string(bytes) +
                       " bytes; the file is damaged");
    camera_raw out;
    out.camera = camera;
    out.orientation = sz.flip & 7;
    out.visible_width = sz.width;
    out.visible_height = sz.height;
    out.crop_top = sz.top_margin & 1;
    out.crop_left = sz.left_margin & 1;
    const int32_t width = (int32_t(sz.width) - out.crop_left) & ~1;
    const int32_t height = (int32_t(sz.height) - out.crop_top) & ~1;
    if (width < 2 || height < 2)
        throw read_error(name + " has a visible area of " + std::to_string(sz.width) + "x" +
                       std::to_string(sz.height) + ", too small to demosaic");
    if (frame_size) frame_size(width, height);

    status = raw->unpack();
    if (status != LIBRAW_SUCCESS)
        throw read_error("cannot read the raw samples of " + name + ": " + libraw_strerror(status));
    piped = std::vector<uint8_t>();
    if (raw->imgdata.rawdata.raw_image == nullptr)
        throw korvan_camera::failure(error_kind::unsupported_input, name + " (" + camera + ") holds no single-channel mosaic; develop reads "
                       "2x2 Bayer sensors only");

    // Black level of each site of the frame's 2x2 tile (frame coordinates):
    // the common level, the per-colour level and a repeating pattern.
    const libraw_colordata_t &col = raw->imgdata.color;
    uint32_t site_black[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const int vr = r + out.crop_top, vc = c + out.crop_left;  // visible coordinates
            uint32_t b = col.black + col.cblack[raw->COLOR(vr, vc)];
            if (col.cblack[4] != 0 && col.cblack[5] != 0 &&
                col.cblack[4] * col.cblack[5] <= LIBRAW_CBLACK_SIZE - 6)
                b += col.cblack[6 + (vr % col.cblack[4]) * col.cblack[5] + vc % col.cblack[5]];
            site_black[r][c] = b;
        }
    out.white = col.maximum;
    out.black = (site_black[0][0] + site_black[0][1] + site_black[1][0] + site_black[1][1] + 2) / 4;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            if (site_black[r][c] >= out.white)
                throw read_error(name + " has a black level (" + std::to_string(site_black[r][c]) +
                               ") at or above its white level (" + std::to_string(out.white) +
                               "); the file is damaged");

    out.mosaic.fourcc = bayer16_fourcc(plain_colour(raw->COLOR(out.crop_top, out.crop_left)),
                                       plain_colour(raw->COLOR(out.crop_top, out.crop_left + 1)));
    out.mosaic.width = width;
    out.mosaic.height = height;

    // White balance: the file's as-shot multipliers, else the daylight
    // ones derived from its colour matrix; as gains whose smallest is 1, so
    // that every colour reaches full scale at the white level and clipped
    // highlights stay white.
    const float *mul = col.cam_mul[0] > 0 && col.cam_mul[1] > 0 && col.cam_mul[2] > 0 ? col.cam_mul
                       : col.pre_mul[0] > 0 && col.pre_mul[1] > 0 && col.pre_mul[2] > 0
                           ? col.pre_mul
                           : nullptr;
    if (mul != nullptr)
        for (int c = 0; c < 3; ++c)
            out.as_shot_gains[size_t(c)] = mul[c] / std::min(mul[0], std::min(mul[1], mul[2]));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.camera_to_srgb[size_t(3 * i + j)] = col.rgb_cam[i][j];
    out.mosaic_gains = mosaic_gains(out);
    for (float g : out.mosaic_gains)
        if (!(g > 0) || !std::isfinite(g)) throw read_error("white balance gains must be above 0");

    // One table per site, from raw value to normalised sample; with 16-bit
    // raw values and four sites that is cheaper than dividing per pixel.
    std::vector<uint16_t> tables(4 * 65536);
    for (int s = 0; s < 4; ++s) {
        const int r = s >> 1, c = s & 1;
        const uint32_t black = site_black[r][c];
        const double range = double(out.white - black);
        const double scale =
            65535.0 * double(out.mosaic_gains[size_t(
                          plain_colour(raw->COLOR(r + out.crop_top, c + out.crop_left)))]);
        uint16_t *t = &tables[size_t(s) * 65536];
        for (uint32_t v = 0; v < 65536; ++v) {
            const double n = v <= black ? 0.0 : double(v - black) * scale / range;
            t[v] = n >= 65535.0 ? 65535 : uint16_t(floor(n + 0.5));
            if (sample_curve != nullptr) t[v] = sample_curve[t[v]];
        }
    }
    // The frame is the visible part of LibRaw's raw buffer, normalised in
    // place: no second copy of the samples is made.
    const size_t raw_pitch = raw->imgdata.sizes.raw_pitch / 2;
    ushort *origin = raw->imgdata.rawdata.raw_image +
                     size_t(sz.top_margin + out.crop_top) * raw_pitch +
                     size_t(sz.left_margin + out.crop_left);
    plane_memory plane(0, 0);
    plane.data = reinterpret_cast<uint8_t *>(origin);
    plane.pitch = int32_t(raw_pitch * 2);
    out.mosaic.planes.push_back(std::move(plane));
    out.holder = raw;
    parallel_rows(height, threads, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint16_t *in = origin + size_t(y) * raw_pitch;
            uint16_t *dst = in;
            const uint16_t *t0 = &tables[size_t((y & 1) * 2) * 65536];
            const uint16_t *t1 = t0 + 65536;
            for (int32_t x = 0; x < width; x += 2) {
                dst[x] = t0[in[x]];
                dst[x + 1] = t1[in[x + 1]];
            }
        }
    });

    return out;
}

}  // namespace korvan_camera
