/*
 * Fills the plain structs the module takes, starting from zeroed values so that flags and unused
 * planes are zero; image memory stays the caller's.
 */
#include "host/korvan_host.h"

namespace korvan_host {

color_params neutral_color_params() {
    color_params p{};
    p.saturation = 1.0f;
    p.gain_r = p.gain_g = p.gain_b = 1.0f;
    return p;
}

namespace {

// Casts const away because img_plane has one mutable pointer type for sources and destinations
// alike.
img_plane plane_at(const void *data, int32_t pitch) {
    return img_plane{static_cast<uint8_t *>(const_cast<void *>(data)), pitch};
}

}  // namespace

img_buffer make_buffer(uint32_t fourcc, int32_t width, int32_t height, const void *data, int32_t pitch) {
    img_buffer b{};
    b.type = img_type{fourcc, width, height, 0};
    b.planes[0] = plane_at(data, pitch);
    return b;
}

img_buffer make_buffer(uint32_t fourcc, int32_t width, int32_t height, const void *y, int32_t y_pitch,
                       const void *u, int32_t u_pitch, const void *v, int32_t v_pitch) {
    // The first plane and the type come from the single-plane overload.
    img_buffer b = make_buffer(fourcc, width, height, y, y_pitch);
    b.planes[1] = plane_at(u, u_pitch);
    b.planes[2] = plane_at(v, v_pitch);
    return b;
}

}  // namespace korvan_host
