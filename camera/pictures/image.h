// Pictures as the library reads and writes them: tightly packed rows of
// interleaved channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), 8 or 16 bits
// per sample. An 8-bit picture keeps one byte per sample, a 16-bit one a
// uint16_t (native byte order): the typed accessors take the sample type
// that matches depth (uint8_t or uint16_t).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace korvan_camera {

struct image {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int depth = 8;  // 8 or 16

    image() = default;
    image(int32_t w, int32_t h, int c, int d) : width(w), height(h), channels(c), depth(d) { resize_rows(h); }

    size_t sample_bytes() const { return depth == 16 ? 2 : 1; }
    size_t row_samples() const { return size_t(width) * size_t(channels); }
    size_t row_bytes() const { return row_samples() * sample_bytes(); }
    // The samples held (fewer than width x height x channels only while a
    // reader is still filling the rows).
    size_t sample_count() const { return bytes_ / sample_bytes(); }
    size_t byte_count() const { return bytes_; }

    // Room for the first rows rows (the rest dropped); readers grow a
    // picture row by row, so a file cut short takes only what it held.
    void resize_rows(int32_t rows) {
        bytes_ = size_t(rows > 0 ? rows : 0) * row_bytes();
        store_.resize((bytes_ + 1) / 2);
    }

    // All samples, rows one after another. T is uint8_t for an 8-bit
    // picture and uint16_t for a 16-bit one.
    template <typename T> T *data() { return reinterpret_cast<T *>(store_.data()); }
    template <typename T> const T *data() const { return reinterpret_cast<const T *>(store_.data()); }
    template <typename T> T *pixel(int32_t x, int32_t y) {
        return data<T>() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
    template <typename T> const T *pixel(int32_t x, int32_t y) const {
        return data<T>() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
    template <typename T> T *row(int32_t y) { return pixel<T>(0, y); }
    template <typename T> const T *row(int32_t y) const { return pixel<T>(0, y); }
    // Row y as bytes (row_bytes() of them), whatever the depth.
    uint8_t *row_data(int32_t y) { return data<uint8_t>() + size_t(y) * row_bytes(); }
    const uint8_t *row_data(int32_t y) const { return data<uint8_t>() + size_t(y) * row_bytes(); }

    // One sample by index, whatever the depth (for code off the hot paths).
    uint16_t sample(size_t i) const { return depth == 16 ? data<uint16_t>()[i] : data<uint8_t>()[i]; }
    void set_sample(size_t i, uint16_t v) {
        if (depth == 16) data<uint16_t>()[i] = v;
        else data<uint8_t>()[i] = uint8_t(v);
    }

private:
    // uint16_t storage viewed as bytes for 8-bit pictures (two samples an
    // element), so both views are valid and 16-bit rows stay aligned.
    std::vector<uint16_t> store_;
    size_t bytes_ = 0;
};

// A picture's rows where they lie, borrowed: width x channels samples
// packed in each row, rows pitch bytes apart (any distance, negative for a
// picture stored bottom up). The writers take this, so that a picture held
// elsewhere (a caller's array, a crop of a larger one) is written without
// being copied into an image first; an image converts to its view.
struct picture_view {
    const uint8_t *origin = nullptr;  // row 0
    int64_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int depth = 8;  // 8 or 16

    picture_view() = default;
    picture_view(const uint8_t *o, int64_t p, int32_t w, int32_t h, int c, int d)
        : origin(o), pitch(p), width(w), height(h), channels(c), depth(d) {}
    picture_view(const image &img)
        : picture_view(img.data<uint8_t>(), int64_t(img.row_bytes()), img.width, img.height, img.channels,
                       img.depth) {}

    size_t sample_bytes() const { return depth == 16 ? 2 : 1; }
    size_t row_samples() const { return size_t(width) * size_t(channels); }
    size_t row_bytes() const { return row_samples() * sample_bytes(); }
    // Whether the rows follow one another without a gap.
    bool packed() const { return pitch == int64_t(row_bytes()) || height <= 1; }
    const uint8_t *row_data(int32_t y) const { return origin + int64_t(y) * pitch; }
    template <typename T> const T *row(int32_t y) const { return reinterpret_cast<const T *>(row_data(y)); }
};

// Calls f with a value of the picture's sample type (uint8_t{} or
// uint16_t{}), for code written once for both depths.
template <typename F> decltype(auto) with_sample_type(int depth, F &&f) {
    if (depth == 16) return f(uint16_t{});
    return f(uint8_t{});
}

// 16-bit sample to 8 bits, rounded to nearest: v * 255 / 65535.
inline uint16_t reduce_16_to_8(uint16_t v) { return uint16_t((uint32_t(v) * 255u + 32767u) / 65535u); }

// A sample of depth from moved to depth to: reduced to 8 bits (rounded) or
// widened to 16 (v * 257, so 255 becomes 65535).
inline uint16_t convert_sample(uint16_t v, int from, int to) {
    return from == to ? v : to == 8 ? reduce_16_to_8(v) : uint16_t(v * 257u);
}

// Any image as RGB of the given depth: grey is repeated into R, G and B,
// alpha dropped, 16-bit samples reduced to 8 or 8-bit ones widened to 16
// (v * 257, so 255 becomes 65535).
image to_rgb(const image &in, int depth);
inline image to_rgb8(const image &in) { return to_rgb(in, 8); }

// The picture at another depth (samples converted as in to_rgb).
image at_depth(const image &in, int depth);

}  // namespace korvan_camera
