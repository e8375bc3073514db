#include "host/korvan_host.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace korvan_host {

namespace {

// How a row moves: pixels of `in` bytes to pixels of `out` bytes, samples
// of `sample` bytes, channels 0 and 2 exchanged when `swap`.
struct row_move {
    int in, out, sample;
    bool swap;
    // The channel of the source that channel c of the result comes from.
    int from(int c) const { return swap && c != 1 && c != 3 ? 2 - c : c; }
};

void move_row_plain(const row_move &m, const uint8_t *s, uint8_t *d, int32_t first, int32_t width) {
    for (int32_t x = first; x < width; ++x)
        for (int c = 0; c < m.out / m.sample; ++c)
            for (int b = 0; b < m.sample; ++b) d[x * m.out + c * m.sample + b] = s[x * m.in + m.from(c) * m.sample + b];
}

#if defined(__x86_64__) || defined(__i386__)
// Every processor a module variant runs on has SSSE3: each step moves the
// pixels of one 16-byte load with one byte shuffle and stores 16 bytes,
// the bytes past its pixels rewritten by the next step.
struct shuffle_move {
    int pixels = 0;  // per step
    alignas(16) uint8_t mask[16];
    explicit shuffle_move(const row_move &m) {
        pixels = 16 / m.in;
        if (pixels * m.out > 16) pixels = 16 / m.out;
        for (int j = 0; j < 16; ++j) {
            const int px = j / m.out, c = j % m.out / m.sample, b = j % m.sample;
            mask[j] = px < pixels ? uint8_t(px * m.in + m.from(c) * m.sample + b) : 0x80;
        }
    }
};

__attribute__((target("ssse3"))) int32_t shuffle_pixels(const row_move &m, const shuffle_move &v,
                                                        const uint8_t *s, uint8_t *d, int32_t width) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i *>(v.mask));
    // A step reads and writes 16 bytes: it stays inside both rows.
    const int32_t in_reach = (16 + m.in - 1) / m.in, out_reach = (16 + m.out - 1) / m.out;
    const int32_t reach = in_reach > out_reach ? in_reach : out_reach;
    int32_t x = 0;
    for (; x + reach <= width; x += v.pixels) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x * m.in));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x * m.out), _mm_shuffle_epi8(p, mask));
    }
    return x;
}

#endif

}  // namespace

void packed_rows_sink::stripe_written(const img_buffer &written, int32_t first_row) const {
    row_move m{0, 0, 1, red_first_};
    switch (written.type.fourcc) {
        case KORVAN_FOURCC_BGR3: m.in = 3; break;
        case KORVAN_FOURCC_BGR4: m.in = 4; break;
        case KORVAN_FOURCC_RGB6: m.in = 8, m.sample = 2; break;
        default: return;
    }
    m.out = m.in == 3 || three_ ? 3 * m.sample : m.in;
#if defined(__x86_64__) || defined(__i386__)
    const shuffle_move v(m);
#endif
    const img_plane &p = written.planes[0];
    for (int32_t r = 0; r < written.type.height; ++r) {
        const uint8_t *s = p.data + int64_t(r) * p.pitch;
        uint8_t *d = data_ + (int64_t(first_row) + r) * pitch_;
        int32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
        x = shuffle_pixels(m, v, s, d, written.type.width);
#endif
        move_row_plain(m, s, d, x, written.type.width);
    }
}

}  // namespace korvan_host
