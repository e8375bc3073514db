// Every pixel format the library knows, one row per FourCC: its kind,
// sample depth, planes, bytes per pixel, Bayer colour order and plane
// layout; and what every host says of FourCCs and Bayer orders: a code's
// text, the FourCCs and names of each colour order, the colour of each
// site. The selectors, the Bayer order and YUV tests of the transforms,
// the plane layouts, the host's buffer checks, the program's frames and
// the test tables all read this table, so a format is added in one row.
//
// Header-only and constant: the module uses it without a heap or static
// initialisation, and host code may include it as well.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan {

// The FourCC of a four-character name, as KORVAN_FOURCC forms it.
constexpr uint32_t fourcc(const char *code) { return KORVAN_FOURCC(code[0], code[1], code[2], code[3]); }

enum class format_kind : uint8_t {
    none,     // a code the library does not know
    bayer,    // raw sensor samples in a 2x2 colour pattern
    mono,     // one plane of luma
    yuv,      // luma and two chroma components, planar or packed
    rgb,      // packed colour pixels
    samples,  // planes of plain samples without a colour meaning
};

constexpr int8_t no_phase = -1;

struct format_info {
    uint32_t fourcc;
    format_kind kind;
    // Bits per sample; 0 where the library uses only the format's colour
    // order or only that it is YUV, and leaves its packing open.
    int8_t sample_bits;
    // Planes in use: the transforms read or write planes 0 .. planes - 1.
    int8_t planes;
    // Bytes per pixel in a full-size plane; 0 where the packing is open.
    int8_t pixel_bytes;
    // bayer_phase of row 0 for raw formats, no_phase for every other kind.
    int8_t phase;
    // Plane layout: the FourCC of plane 0 and of planes 1 .. planes - 1,
    // each plane seen as an image of its own; 0 for formats without one.
    uint32_t luma_plane, chroma_plane;
    // Planes 1 .. planes - 1 are half the image's width and height.
    bool half_chroma;
    // What the format is, for messages that name it.
    const char *what;
};

namespace format_rows {

constexpr format_info bayer(const char *code, int bits, bayer_phase phase, const char *what) {
    return {fourcc(code), format_kind::bayer, int8_t(bits), 1, int8_t((bits + 7) / 8), int8_t(phase), 0, 0, false,
            what};
}
// A raw code of which only the colour order is known.
constexpr format_info raw_order(const char *code, bayer_phase phase) {
    return {fourcc(code), format_kind::bayer, 0, 1, 0, int8_t(phase), 0, 0, false, "Bayer raw known by its colour order alone"};
}
constexpr format_info one_plane(const char *code, format_kind kind, int bits, int pixel_bytes, const char *what) {
    return {fourcc(code), kind, int8_t(bits), 1, int8_t(pixel_bytes), no_phase, 0, 0, false, what};
}
constexpr format_info planar(const char *code, format_kind kind, int bits, int planes, int pixel_bytes,
                             const char *luma, const char *chroma, bool half, const char *what) {
    return {fourcc(code), kind, int8_t(bits),  int8_t(planes), int8_t(pixel_bytes), no_phase, fourcc(luma),
            fourcc(chroma), half, what};
}
// A YUV code of which the library uses only that it is YUV.
constexpr format_info yuv_only(const char *code, const char *what) {
    return {fourcc(code), format_kind::yuv, 0, 1, 0, no_phase, 0, 0, false, what};
}

constexpr format_kind mono = format_kind::mono, yuv = format_kind::yuv, rgb = format_kind::rgb,
                      samples = format_kind::samples;

}  // namespace format_rows

// The transforms' formats come first, in this order (the fuzzer's inputs
// index them).
inline constexpr format_info formats[] = {
    format_rows::bayer("BA81", 8, bayer_phase_bg, "8-bit Bayer raw, rows B G / G R"),
    format_rows::bayer("GBRG", 8, bayer_phase_gb, "8-bit Bayer raw, rows G B / R G"),
    format_rows::bayer("GRBG", 8, bayer_phase_gr, "8-bit Bayer raw, rows G R / B G"),
    format_rows::bayer("RGGB", 8, bayer_phase_rg, "8-bit Bayer raw, rows R G / G B"),
    format_rows::bayer("BG16", 16, bayer_phase_bg, "16-bit Bayer raw, rows B G / G R"),
    format_rows::bayer("GB16", 16, bayer_phase_gb, "16-bit Bayer raw, rows G B / R G"),
    format_rows::bayer("BA16", 16, bayer_phase_gr, "16-bit Bayer raw, rows G R / B G"),
    format_rows::bayer("RG16", 16, bayer_phase_rg, "16-bit Bayer raw, rows R G / G B"),
    format_rows::one_plane("Y800", format_rows::mono, 8, 1, "8-bit monochrome"),
    format_rows::one_plane("Y16 ", format_rows::mono, 16, 2, "16-bit monochrome"),
    format_rows::planar("YU8p", format_rows::yuv, 8, 3, 1, "Y800", "RAW1", false,
                        "8-bit planar YUV, full-size chroma"),
    format_rows::planar("YUGp", format_rows::yuv, 16, 3, 2, "Y16 ", "RAW2", false,
                        "16-bit planar YUV, full-size chroma"),
    format_rows::one_plane("BGR3", format_rows::rgb, 8, 3, "packed 24-bit colour, bytes B G R"),
    format_rows::one_plane("BGR4", format_rows::rgb, 8, 4, "packed 32-bit colour, bytes B G R and a fourth"),
    format_rows::one_plane("RGB6", format_rows::rgb, 16, 8, "packed 64-bit colour, 16-bit B G R and 65535"),

    // Planar formats known for their plane layout, and the one-plane views
    // of their planes.
    format_rows::planar("I420", format_rows::yuv, 8, 3, 1, "Y800", "RAW1", true, "8-bit planar YUV 4:2:0"),
    format_rows::planar("YV12", format_rows::yuv, 8, 3, 1, "Y800", "RAW1", true, "8-bit planar YVU 4:2:0"),
    format_rows::planar("NV12", format_rows::yuv, 8, 2, 1, "Y800", "RAW2", true,
                        "8-bit YUV 4:2:0, chroma interleaved in one plane"),
    format_rows::planar("YUfp", format_rows::yuv, 32, 3, 4, "MONf", "RAW4", false,
                        "32-bit float planar YUV, full-size chroma"),
    format_rows::planar("ADp1", format_rows::samples, 8, 4, 1, "RAW1", "RAW1", false,
                        "four planes of 8-bit samples"),
    format_rows::planar("ADp2", format_rows::samples, 16, 4, 2, "RAW2", "RAW2", false,
                        "four planes of 16-bit samples"),
    format_rows::one_plane("RAW1", format_rows::samples, 8, 1, "one plane of 8-bit samples"),
    format_rows::one_plane("RAW2", format_rows::samples, 16, 2, "one plane of 16-bit samples"),
    format_rows::one_plane("RAW4", format_rows::samples, 32, 4, "one plane of 32-bit samples"),
    format_rows::one_plane("MONf", format_rows::mono, 32, 4, "32-bit float monochrome"),

    // YUV codes that pick YUV output of the colour pipeline.
    format_rows::yuv_only("IYU1", "packed YUV 4:1:1"),
    format_rows::yuv_only("IYU2", "packed YUV 4:4:4"),
    format_rows::yuv_only("Y411", "packed YUV 4:1:1"),
    format_rows::yuv_only("YUY2", "packed YUV 4:2:2, Y U Y V"),
    format_rows::yuv_only("UYVY", "packed YUV 4:2:2, U Y V Y"),

    // Raw families known only for the colour order of their first row.
    // Look-alikes differ: "BA81" is B G while "BA10", "BA12", "BA16" and
    // "BAf0" are G R.
    format_rows::raw_order("BG10", bayer_phase_bg), format_rows::raw_order("BGf0", bayer_phase_bg),
    format_rows::raw_order("BG12", bayer_phase_bg), format_rows::raw_order("BGAP", bayer_phase_bg),
    format_rows::raw_order("BGCP", bayer_phase_bg), format_rows::raw_order("BGDP", bayer_phase_bg),
    format_rows::raw_order("BGAp", bayer_phase_bg), format_rows::raw_order("BGCp", bayer_phase_bg),

    format_rows::raw_order("GBf0", bayer_phase_gb), format_rows::raw_order("GB12", bayer_phase_gb),
    format_rows::raw_order("GBCP", bayer_phase_gb), format_rows::raw_order("GBAp", bayer_phase_gb),
    format_rows::raw_order("GBCp", bayer_phase_gb),

    format_rows::raw_order("BA10", bayer_phase_gr), format_rows::raw_order("BAf0", bayer_phase_gr),
    format_rows::raw_order("BA12", bayer_phase_gr), format_rows::raw_order("GRAP", bayer_phase_gr),
    format_rows::raw_order("GRCP", bayer_phase_gr), format_rows::raw_order("GRDP", bayer_phase_gr),
    format_rows::raw_order("GRAp", bayer_phase_gr), format_rows::raw_order("GRCp", bayer_phase_gr),

    format_rows::raw_order("RG10", bayer_phase_rg), format_rows::raw_order("RGf0", bayer_phase_rg),
    format_rows::raw_order("RG12", bayer_phase_rg), format_rows::raw_order("PWL1", bayer_phase_rg),
    format_rows::raw_order("PWL2", bayer_phase_rg), format_rows::raw_order("PWL3", bayer_phase_rg),
    format_rows::raw_order("RGAP", bayer_phase_rg), format_rows::raw_order("RGCP", bayer_phase_rg),
    format_rows::raw_order("RGDP", bayer_phase_rg), format_rows::raw_order("RGAp", bayer_phase_rg),
    format_rows::raw_order("RGCp", bayer_phase_rg),
};

// The row of every code outside the table: one plane, nothing else known.
inline constexpr format_info unknown_format = {0, format_kind::none, 0, 1, 0, no_phase, 0, 0, false,
                                               "a format this library does not know"};

// The row of a code; unknown_format for a code outside the table.
constexpr const format_info &format_of(uint32_t code) {
    for (const format_info &f : formats)
        if (f.fourcc == code) return f;
    return unknown_format;
}

// Colour order of row 0 of a raw buffer with this FourCC. Codes that are
// not raw formats, and codes outside the table, give bayer_phase_gb.
constexpr bayer_phase bayer_phase_from_fourcc(uint32_t code) {
    const format_info &f = format_of(code);
    return f.phase == no_phase ? bayer_phase_gb : bayer_phase(f.phase);
}

// The four colour orders of the 2x2 Bayer pattern: each order's FourCCs of
// 8-bit and 16-bit samples and its name by the colours of the tile, row by
// row ("bggr": rows B G / G R).
struct bayer_order {
    bayer_phase phase;
    uint32_t fourcc8, fourcc16;
    const char *name;
};
inline constexpr bayer_order bayer_orders[4] = {
    {bayer_phase_bg, fourcc("BA81"), fourcc("BG16"), "bggr"},
    {bayer_phase_gb, fourcc("GBRG"), fourcc("GB16"), "gbrg"},
    {bayer_phase_gr, fourcc("GRBG"), fourcc("BA16"), "grbg"},
    {bayer_phase_rg, fourcc("RGGB"), fourcc("RG16"), "rggb"},
};

// The Bayer FourCC of a colour order with 8-bit or 16-bit samples.
constexpr uint32_t bayer_fourcc(bayer_phase phase, int bits) {
    return bits == 16 ? bayer_orders[phase & 3].fourcc16 : bayer_orders[phase & 3].fourcc8;
}

// Colours of the sites of a Bayer pattern: 0 red, 1 green, 2 blue.
enum bayer_colour : int8_t { bayer_red = 0, bayer_green = 1, bayer_blue = 2 };

// Colour of site (row, column) of a buffer whose row 0 has this colour
// order: odd rows have the order of phase XOR 2.
constexpr bayer_colour bayer_site_colour(bayer_phase phase, int32_t row, int32_t column) {
    constexpr bayer_colour row_colours[4][2] = {
        {bayer_blue, bayer_green}, {bayer_green, bayer_blue}, {bayer_green, bayer_red}, {bayer_red, bayer_green}};
    return row_colours[(phase ^ ((row & 1) << 1)) & 3][column & 1];
}

// The colour order whose row 0 starts with colours a, b; bayer_phase_gb
// (the order of every code outside the table) for a pair that starts no
// Bayer row.
constexpr bayer_phase bayer_phase_of_row(bayer_colour a, bayer_colour b) {
    for (const bayer_order &o : bayer_orders)
        if (bayer_site_colour(o.phase, 0, 0) == a && bayer_site_colour(o.phase, 0, 1) == b) return o.phase;
    return bayer_phase_gb;
}

// The four characters of a FourCC, lowest byte first, as a terminated
// string; bytes outside printable ASCII show as '?'.
struct fourcc_chars {
    char text[5];
};
constexpr fourcc_chars fourcc_text(uint32_t code) {
    fourcc_chars t{};
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        t.text[i] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return t;
}

// Raw Bayer samples of this depth.
constexpr bool is_bayer(const format_info &f, int bits) {
    return f.kind == format_kind::bayer && f.sample_bits == bits;
}

// Planar YUV with all three planes full size.
constexpr bool is_full_planar_yuv(const format_info &f) {
    return f.kind == format_kind::yuv && f.planes == 3 && !f.half_chroma && f.luma_plane != 0;
}

// Formats that some transform of the module reads or writes: Bayer raw,
// monochrome, full-size planar YUV and packed colour of 8- or 16-bit
// samples. Every plane of such a format holds pixel_bytes per pixel at
// the image's full size.
constexpr bool is_transform_format(const format_info &f) {
    if (f.sample_bits != 8 && f.sample_bits != 16) return false;
    return f.kind == format_kind::bayer || f.kind == format_kind::mono || f.kind == format_kind::rgb ||
           is_full_planar_yuv(f);
}

constexpr int transform_format_count = [] {
    int n = 0;
    for (const format_info &f : formats) n += is_transform_format(f) ? 1 : 0;
    return n;
}();

namespace format_rows {
struct format_list {
    format_info at[transform_format_count];
};
constexpr format_list transform_formats() {
    format_list list{};
    int n = 0;
    for (const format_info &f : formats)
        if (is_transform_format(f)) list.at[n++] = f;
    return list;
}

constexpr bool codes_are_distinct() {
    for (const format_info &a : formats) {
        int seen = 0;
        for (const format_info &b : formats) seen += a.fourcc == b.fourcc ? 1 : 0;
        if (seen != 1 || a.fourcc == 0) return false;
    }
    return true;
}
constexpr bool plane_codes_are_rows() {
    for (const format_info &f : formats)
        if ((f.luma_plane != 0 && format_of(f.luma_plane).kind == format_kind::none) ||
            (f.chroma_plane != 0 && format_of(f.chroma_plane).kind == format_kind::none))
            return false;
    return true;
}
}  // namespace format_rows

// The rows of the transforms' formats, in table order.
inline constexpr format_rows::format_list transform_format_list = format_rows::transform_formats();
inline constexpr const format_info (&transform_formats)[transform_format_count] = transform_format_list.at;

static_assert(format_rows::codes_are_distinct(), "every FourCC has one row");
static_assert(bayer_phase_from_fourcc(bayer_fourcc(bayer_phase_gr, 8)) == bayer_phase_gr &&
                  bayer_phase_from_fourcc(bayer_fourcc(bayer_phase_bg, 16)) == bayer_phase_bg,
              "the orders' FourCCs are rows of the table with their order");
static_assert(format_rows::plane_codes_are_rows(), "the planes of a layout are formats of the table");

}  // namespace korvan
