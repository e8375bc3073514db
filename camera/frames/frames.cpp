/*
 * Builds frames in aligned plane memory and moves pixels between them and tightly packed bytes.
 * make_frame takes the plane count and pixel size from the format registry and allocates one
 * plane_memory per plane, all of the same size. frame_from_packed and packed_from_frame then copy
 * row by row, because rows in memory are padded and packed rows are not. A descriptor only points
 * into the planes, so the frame must outlive it.
 */
#include "camera/frames/frames.h"

#include <string.h>

#include "camera/files/error.h"
#include "formats/format_registry.h"

namespace korvan_camera {

namespace {
constexpr size_t row_alignment = 64;
}

// A 100-byte row gets a pitch of 128. The extra 64 bytes of storage leave room to move data up to
// a boundary: a base 16 past one skips 48 bytes, and the outer modulo turns a skip of 64 into 0
// when the base is already aligned.
plane_memory::plane_memory(size_t row_bytes, int32_t rows) {
    const size_t padded = (row_bytes + row_alignment - 1) / row_alignment * row_alignment;
    storage.resize(padded * size_t(rows) + row_alignment);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    data = storage.data() + (row_alignment - base % row_alignment) % row_alignment;
    pitch = int32_t(padded);
}

img_buffer frame::descriptor() const {
    img_buffer b{};
    b.type = img_type{fourcc, width, height, 0};
    b.flags = 0;
    for (size_t k = 0; k < planes.size() && k < 4; ++k) {
        b.planes[k].data = planes[k].data;
        b.planes[k].pitch = planes[k].pitch;
    }
    return b;
}

size_t bytes_per_pixel(uint32_t fourcc) { return size_t(korvan::format_of(fourcc).pixel_bytes); }

int plane_count(uint32_t fourcc) { return korvan::format_of(fourcc).planes; }

frame make_frame(uint32_t fourcc, int32_t width, int32_t height) {
    frame f;
    f.fourcc = fourcc;
    f.width = width;
    f.height = height;
    // Growing the vector moves earlier planes; a moved storage vector keeps its heap block, so
    // their data pointers stay valid.
    for (int k = 0; k < plane_count(fourcc); ++k)
        f.planes.emplace_back(size_t(width) * bytes_per_pixel(fourcc), height);
    return f;
}

std::string fourcc_text(uint32_t code) { return korvan::fourcc_text(code).text; }

std::string fourcc_label(uint32_t code) {
    return "\"" + fourcc_text(code) + "\" (" + korvan::format_of(code).what + ")";
}

std::string refusal_message(int slot, uint32_t dst, uint32_t src, int32_t width, int32_t height) {
    return "the module does not convert " + fourcc_label(src) + " to " + fourcc_label(dst) + " at " +
           std::to_string(width) + "x" + std::to_string(height) + " (slot " + std::to_string(slot) +
           " refused the pair)";
}

uint64_t packed_size(uint32_t fourcc, int32_t width, int32_t height) {
    // Each factor is widened first, so the product is not formed in 32 bits.
    return uint64_t(plane_count(fourcc)) * uint64_t(width) * uint64_t(height) *
           bytes_per_pixel(fourcc);
}

frame frame_from_packed(const std::vector<uint8_t> &bytes, uint32_t fourcc, int32_t width,
                        int32_t height) {
    // The copy below has no bounds check of its own and relies on this exact match.
    if (bytes.size() != packed_size(fourcc, width, height))
        throw argument_error("internal: packed size mismatch");
    frame f = make_frame(fourcc, width, height);
    const size_t row_bytes = size_t(width) * bytes_per_pixel(fourcc);
    const uint8_t *src = bytes.data();
    // Samples stay in file order: the module reads 16-bit samples as
    // little-endian, which is also the file's order.
    for (plane_memory &p : f.planes)
        for (int32_t y = 0; y < height; ++y, src += row_bytes) memcpy(p.row(y), src, row_bytes);
    return f;
}

std::vector<uint8_t> packed_from_frame(const frame &f) {
    std::vector<uint8_t> bytes(packed_size(f.fourcc, f.width, f.height));
    const size_t row_bytes = size_t(f.width) * bytes_per_pixel(f.fourcc);
    uint8_t *dst = bytes.data();
    for (const plane_memory &p : f.planes)
        for (int32_t y = 0; y < f.height; ++y, dst += row_bytes) memcpy(dst, p.row(y), row_bytes);
    return bytes;
}

}  // namespace korvan_camera
