#include "camera/raw/highlights.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "formats/format_registry.h"

namespace korvan_camera {

namespace {

// A site and what its 3x3 neighbourhood says of the other colours.
struct site_view {
    int colour;
    bool clipped;         // the site itself
    bool others_clipped;  // a site of each other colour around it is clipped
    bool near_clipped;    // some site of the neighbourhood is clipped
    double value, opposite;  // the sample, and the mean of the other colours' means
};

struct mosaic_view {
    const uint16_t *samples;
    int32_t width, height;
    bayer_phase phase;
    std::array<int32_t, 3> clip;

    uint16_t at(int32_t y, int32_t x) const {
        return samples[size_t(mirrored(y, height)) * size_t(width) + size_t(mirrored(x, width))];
    }

    site_view view(int32_t y, int32_t x) const {
        site_view s;
        s.colour = int(korvan::bayer_site_colour(phase, y, x));
        s.value = at(y, x);
        s.clipped = s.value >= clip[size_t(s.colour)];
        double sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        bool clipped[3] = {false, false, false};
        s.near_clipped = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Mirrored neighbours keep their colour: reflection keeps the parity.
                const int c = int(korvan::bayer_site_colour(phase, y + dy, x + dx));
                const uint16_t v = at(y + dy, x + dx);
                const bool cut = v >= clip[size_t(c)];
                s.near_clipped = s.near_clipped || cut;
                if (c == s.colour) continue;
                sum[c] += v;
                count[c] += 1;
                clipped[c] = clipped[c] || cut;
            }
        double opposite = 0;
        s.others_clipped = true;
        for (int c = 0; c < 3; ++c) {
            if (c == s.colour) continue;
            opposite += sum[c] / count[c] / 2;
            s.others_clipped = s.others_clipped && clipped[c];
        }
        s.opposite = opposite;
        return s;
    }
};

}  // namespace

void rebuild_highlights(const frame &mosaic, const std::array<int32_t, 3> &clip, korvan_host::runner &runner) {
    const int32_t w = mosaic.width, h = mosaic.height;
    // The samples as they were: every site reads its neighbours' originals.
    std::vector<uint16_t> original(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        memcpy(&original[size_t(y) * size_t(w)], mosaic.planes[0].row(y), size_t(w) * 2);
    const mosaic_view view{original.data(), w, h, korvan::bayer_phase_from_fourcc(mosaic.fourcc), clip};
    // Chroma sums and counts per row, added up in row order afterwards, so
    // that the means do not depend on the threads.
    std::vector<std::array<double, 6>> rows(static_cast<size_t>(h));
    runner.for_rows(h, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            std::array<double, 6> r{};
            for (int32_t x = 0; x < w; ++x) {
                const site_view s = view.view(y, x);
                if (s.clipped || !s.near_clipped) continue;
                r[size_t(s.colour)] += s.value - s.opposite;
                r[size_t(3 + s.colour)] += 1;
            }
            rows[size_t(y)] = r;
        }
    });
    double chroma[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (const std::array<double, 6> &r : rows)
        for (int c = 0; c < 3; ++c) chroma[c] += r[size_t(c)], count[c] += r[size_t(3 + c)];
    for (int c = 0; c < 3; ++c) chroma[c] = count[c] > 0 ? chroma[c] / count[c] : 0;
    runner.for_rows(h, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint16_t *row = reinterpret_cast<uint16_t *>(mosaic.planes[0].row(y));
            for (int32_t x = 0; x < w; ++x) {
                const site_view s = view.view(y, x);
                if (!s.clipped) continue;
                double v = s.others_clipped ? 65535.0 : s.opposite + chroma[s.colour];
                v = v > s.value ? v : s.value;
                row[x] = uint16_t(v >= 65535 ? 65535 : lround(v));
            }
        }
    });
}

}  // namespace korvan_camera
