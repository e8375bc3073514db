// bayer_widen.h - 10-, 12- and 14-bit Bayer samples onto the 16-bit scale.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace korvan_gst {

// Writes each sample of a `bits`-deep frame (little-endian, in 16-bit words)
// as a 16-bit sample: values above the depth's maximum count as the maximum,
// and the top bits are repeated below the shifted value, so that 0 stays 0
// and the depth's maximum becomes 65535 (1023 -> 65535 for 10 bits).
// Samples in big-endian words have their bytes swapped first (16-bit ones
// are only swapped). Pitches are in bytes; dst rows are width samples.
void widen_bayer_to_16(uint16_t *dst, ptrdiff_t dst_pitch, const uint8_t *src, ptrdiff_t src_pitch,
                       int32_t width, int32_t height, int bits, bool big_endian);

}  // namespace korvan_gst
