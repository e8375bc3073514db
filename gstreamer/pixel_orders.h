// pixel_orders.h - packed RGB outputs in the channel orders GStreamer names,
// from what the module writes: "BGR4" (bytes B, G, R, 255), "BGR3" (B, G,
// R) and "RGB6" (16-bit B, G, R, 65535). Orders the module writes itself go
// straight into the frame; the others, and 8-bit samples from 16-bit ones,
// come from a pass over each stripe while it is in cache (a stripe sink of
// the host's runner), so no frame is read twice.
#pragma once

#include <gst/video/video.h>
#include <stdint.h>

#include "host/korvan_host.h"

namespace korvan_gst {

// The 8-bit packed orders, in the order caps offer them: the four-byte
// ones (the fourth byte 255: opaque alpha or padding), then RGB and BGR.
extern const char *const packed8_orders[10];

// What the module writes for an output format: 8-bit packed ones from
// "BGR4" or "BGR3" when `deep` is false, from "RGB6" when it is true (the
// demosaic of deeper Bayer); BGRA64_LE and RGBA64_LE from "RGB6". 0 for
// other formats.
uint32_t module_fourcc_for(GstVideoFormat format, bool deep);

// Does the module write `format` itself from `written` (BGRx and BGRA from
// "BGR4", BGR from "BGR3", BGRA64_LE from "RGB6")?
bool written_by_module(GstVideoFormat format, uint32_t written);

// The pass that moves stripes the module wrote as `written` into a frame of
// `format`: channels reordered, the fourth sample set to full scale, and
// 16-bit samples narrowed to 8 bits as round(v * 255 / 65535), or every
// sample mapped through `curve` when one is given (an entry per value of
// the samples written, 256 or 65536, in the output's scale, 0..255 or
// 0..65535). Scratch rows: the runner's destination buffer gives `written`
// and the frame's size.
class pixel_order_sink final : public korvan_host::stripe_sink {
public:
    pixel_order_sink(GstVideoFormat format, uint32_t written, const uint16_t *curve = nullptr);
    // False when the pass does not know the pair.
    explicit operator bool() const { return row_ != nullptr; }
    // Row 0 of the frame and the bytes from row to row, for the next frame.
    void set_frame(uint8_t *data, int64_t pitch) {
        data_ = data;
        pitch_ = pitch;
    }
    void stripe_written(const img_buffer &written, int32_t first_row) const override;

    using row_fn = void (*)(const uint8_t *from, uint8_t *to, int32_t width, const uint16_t *curve);

private:
    row_fn row_ = nullptr;
    const uint16_t *curve_;
    uint8_t *data_ = nullptr;
    int64_t pitch_ = 0;
};

}  // namespace korvan_gst
