// Camera raw files (DNG and the makers' raw formats) read through LibRaw,
// in steps that a caller may take one by one:
//   open       the header: sizes, colour order, colour data, camera and
//              exposure; a file that is not a 2x2 Bayer mosaic, or that
//              claims more pixels than it can hold, is refused here, before
//              any sample memory is taken;
//   decode     the raw samples, and the black and white levels that the
//              samples carry;
//   normalise  the samples of the frame scaled from black..white to the
//              full 16-bit range with a gain per colour, through one table
//              per site of the 2x2 tile, in place in the decoder's buffer
//              (no second copy of the samples is made).
// Every step throws korvan_camera::failure when it cannot be taken.
//
// LibRaw parses and decodes the file in the raw decoder process (see
// raw_decoder_process.h), so that a file that crashes or stalls it fails
// alone and the caller's process goes on; the samples come back in shared
// memory, not copied. io_options::decode_raw_in_process decodes trusted
// files in the caller's process instead.
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/frames/frames.h"

namespace korvan_camera {

// What a raw file says about its picture.
struct raw_metadata {
    std::string make;
    std::string model;
    std::string camera;  // make and model as the file names them, "make model"
    // The frame that is developed: a visible area that starts on an odd
    // sensor row or column loses that row or column, so that row 0 and
    // column 0 of the frame are even sensor lines and the frame keeps the
    // sensor's colour order; an odd last row or column is dropped too (the
    // demosaic takes even sizes).
    uint32_t fourcc = 0;  // colour order of the frame: "BG16", "GB16", "BA16" or "RG16"
    int32_t width = 0;
    int32_t height = 0;
    // The file's visible area, and where the frame lies in it.
    int32_t visible_width = 0;
    int32_t visible_height = 0;
    int32_t crop_top = 0;
    int32_t crop_left = 0;
    // The whole sensor frame the file records (masked rows and columns
    // included), and where the visible area lies in it: its first row and
    // column. The frame starts at sensor row top_margin + crop_top and
    // column left_margin + crop_left, both even.
    int32_t raw_width = 0;
    int32_t raw_height = 0;
    int32_t top_margin = 0;
    int32_t left_margin = 0;
    // As-shot white balance as gains on camera red, green, blue, the
    // smallest 1 (usually green's). Files without one get the daylight
    // balance of their colour matrix.
    std::array<float, 3> as_shot_gains{{1, 1, 1}};
    // The camera's daylight balance, derived from its colour data (LibRaw's
    // daylight multipliers), the smallest gain 1; has_daylight is false
    // when the file gives none.
    std::array<float, 3> daylight_gains{{1, 1, 1}};
    bool has_daylight = false;
    // Camera colour to linear sRGB, row-major (rows give R, G, B); each row
    // sums to 1, so a white-balanced white stays white.
    std::array<float, 9> camera_to_srgb{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // How the picture is to be turned for display, as LibRaw gives it:
    // bit 2 transposes (rows become columns), then bit 1 mirrors top to
    // bottom and bit 0 left to right (0 none, 3 half a turn, 5 a quarter
    // turn anticlockwise, 6 clockwise).
    int orientation = 0;
    // Exposure as the file records it (0 where it does not).
    float iso_speed = 0;
    float shutter_seconds = 0;
    float aperture = 0;  // f-number
    float focal_length_mm = 0;
    long long timestamp = 0;  // when it was taken, seconds since 1970 (0: not recorded)
    // Levels, known once the samples are decoded: the black level of each
    // site of the frame's 2x2 tile (row-major), their mean, and the white
    // (saturation) level.
    std::array<uint32_t, 4> site_black{{0, 0, 0, 0}};
    uint32_t black = 0;
    uint32_t white = 0;
};

// An open raw file. Movable, not copyable.
class raw_file {
public:
    raw_file();
    ~raw_file();
    raw_file(raw_file &&) noexcept;
    raw_file &operator=(raw_file &&) noexcept;

    // Opens the file at path ("-": standard input, read whole, at most what
    // io's pixel limit allows) and reads its header. The decoder process
    // (unless io.decode_raw_in_process) stays until decode() or until this
    // object goes.
    static raw_file open(const std::string &path, const io_options &io);
    // The same for a file in memory; name names it in messages.
    static raw_file open_bytes(std::vector<uint8_t> bytes, const std::string &name,
                               const io_options &io);

    const std::string &name() const;  // as messages name it
    // What the decoder reported of damaged or missing data ("" when
    // nothing). decode() refuses such a file unless io_options::
    // accept_damaged was set when it was opened.
    const std::string &damage() const;
    const raw_metadata &metadata() const;
    // Colour of site (r, c) of the frame's 2x2 tile: 0 red, 1 green, 2 blue.
    int site_colour(int r, int c) const;

    // Decodes the samples and derives the levels (metadata().site_black,
    // black, white). Once only.
    void decode();
    bool decoded() const;
    // The frame's samples, one plane of 16-bit samples in the decoder's
    // buffer (shared memory, or LibRaw's own in this process): borrowed,
    // writable, valid while this object lives. After decode().
    frame samples() const;
    // The whole sensor frame (metadata().raw_width x raw_height), of which
    // samples() is a part: the same memory, borrowed as samples() is, with
    // the same colour order (the frame starts on an even sensor row and
    // column). After decode().
    frame sensor_samples() const;

    struct state;  // the file's decoder and what was read of it

private:
    std::unique_ptr<state> state_;
};

// The value forms of raw_file::open and raw_file::open_bytes.
result<raw_file> open_raw_file(const std::string &path, const io_options &io);
result<raw_file> open_raw_bytes(std::vector<uint8_t> bytes, const std::string &name, const io_options &io);

// The tables that normalise the samples of a decoded file: one per site of
// the 2x2 tile (row-major), 65536 entries each, entry v being
// (min(v, white) - black) * 65535 * gain / (white - black) (values above
// the white level are saturated sites) with the black level of the
// site and the gain of its colour, rounded to nearest and saturated to
// 0..65535, then mapped through curve when given (65536 entries, e.g. the
// sRGB encoding). Gains must be finite and above 0.
std::vector<uint16_t> normalisation_tables(const raw_file &file, const std::array<float, 3> &gains,
                                           const uint16_t *curve = nullptr);

// Maps every sample of a 16-bit Bayer frame through the table of its site,
// in place, on `threads` threads (at least 1).
void normalise(const frame &mosaic, const std::vector<uint16_t> &tables, int threads);

// A file read and normalised in one go.
struct camera_raw {
    // The normalised samples (see raw_file::samples), in file's buffer.
    frame mosaic;
    std::shared_ptr<raw_file> file;
    std::array<float, 3> mosaic_gains{{1, 1, 1}};
    raw_metadata metadata;
};

// Opens path, decodes it and normalises its samples on `threads` threads
// (at least 1). mosaic_gains is asked, once the file's colour data is known,
// for the gains on red, green and blue samples (all 1: levels alone).
// frame_size, when given, learns the frame's width and height as soon as
// the header is read, before the samples are decoded. sample_curve, when
// given, is the curve of normalisation_tables.
camera_raw read_camera_raw(
    const std::string &path, const io_options &io, int threads,
    const std::function<std::array<float, 3>(const camera_raw &)> &mosaic_gains,
    const std::function<void(int32_t width, int32_t height)> &frame_size = {},
    const uint16_t *sample_curve = nullptr);

}  // namespace korvan_camera
