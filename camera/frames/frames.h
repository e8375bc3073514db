// Frames in the module's memory layout: planes whose rows start on 64-byte
// boundaries (so the module's streaming-store paths are the ones that run),
// described to the module by img_buffer records.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "korvan_img_filter.h"

namespace korvan_camera {

struct plane_memory {
    std::vector<uint8_t> storage;
    uint8_t *data = nullptr;
    int32_t pitch = 0;

    plane_memory(size_t row_bytes, int32_t rows);
    uint8_t *row(int32_t y) const { return data + ptrdiff_t(y) * pitch; }
};

struct frame {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<plane_memory> planes;

    img_buffer descriptor() const;
};

// Row or column i of a frame n long, mirrored past its edges (-1 is 1, n
// is n - 2), for filters that read around the edges of the frame.
inline int32_t mirrored(int32_t i, int32_t n) {
    if (n == 1) return 0;
    const int32_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// Bytes per pixel of each plane, and planes, of a format the transforms
// read or write (from the format table).
size_t bytes_per_pixel(uint32_t fourcc);
int plane_count(uint32_t fourcc);

frame make_frame(uint32_t fourcc, int32_t width, int32_t height);

// The four characters of a FourCC ("BG16").
std::string fourcc_text(uint32_t code);

// A FourCC as messages name it, with what it is: "RGGB" (8-bit Bayer raw,
// rows R G / G B).
std::string fourcc_label(uint32_t code);

// Why the module refused a conversion of a width x height frame from src
// to dst in slot: the message that a refusal carries.
std::string refusal_message(int slot, uint32_t dst, uint32_t src, int32_t width, int32_t height);

// Bytes in a tightly packed file of the frame: its planes one after the
// other, rows without padding.
uint64_t packed_size(uint32_t fourcc, int32_t width, int32_t height);

// Fills a frame from a tightly packed file (see packed_size; 16-bit samples
// little-endian), and the reverse.
frame frame_from_packed(const std::vector<uint8_t> &bytes, uint32_t fourcc, int32_t width,
                        int32_t height);
std::vector<uint8_t> packed_from_frame(const frame &f);

}  // namespace korvan_camera
