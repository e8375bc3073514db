/*
 * Builds a new three-channel picture in one pass over the pixels, with the source channel and the
 * depth conversion chosen sample by sample.
 */
#include "camera/image.h"

namespace korvan_camera {

image to_rgb(const image &in, int depth) {
    image out(in.width, in.height, 3, depth);
    const bool grey = in.channels < 3;
    const size_t pixels = size_t(in.width) * size_t(in.height);
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t *s = in.samples.data() + i * size_t(in.channels);
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = s[grey ? 0 : c];
            // 16-bit 32896 gives (32896 * 255 + 32767) / 65535 = 128, and 8-bit 128 gives 32896
            // back.
            out.samples[i * 3 + size_t(c)] = in.depth == depth ? v
                                             : depth == 8   ? reduce_16_to_8(v)
                                                            : uint16_t(v * 257u);
        }
    }
    return out;
}

}  // namespace korvan_camera
