/*
 * Changes a picture's depth or channel layout into a newly made image, leaving the input as it
 * was. The RGB path picks its sample types once, outside the pixel loop; the depth-only path tests
 * the depth at each sample.
 */
#include "camera/pictures/image.h"

namespace korvan_camera {

image to_rgb(const image &in, int depth) {
    image out(in.width, in.height, 3, depth);
    const bool grey = in.channels < 3;
    const size_t pixels = size_t(in.width) * size_t(in.height);
    with_sample_type(in.depth, [&](auto from) {
        with_sample_type(depth, [&](auto to) {
            using S = decltype(from);
            using D = decltype(to);
            const S *s = in.data<S>();
            D *d = out.data<D>();
            for (size_t i = 0; i < pixels; ++i, s += in.channels, d += 3)
                for (int c = 0; c < 3; ++c) d[c] = D(convert_sample(s[grey ? 0 : c], in.depth, depth));
        });
    });
    return out;
}

// Keeps the channel count, so alpha stays and is scaled like any other sample.
image at_depth(const image &in, int depth) {
    image out(in.width, in.height, in.channels, depth);
    const size_t n = out.sample_count();
    for (size_t i = 0; i < n; ++i) out.set_sample(i, convert_sample(in.sample(i), in.depth, depth));
    return out;
}

}  // namespace korvan_camera
