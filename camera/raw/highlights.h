// Highlight reconstruction on the linear, white-balanced mosaic: colours
// that reached the sensor's white level are rebuilt from the unclipped
// colours around them, as their opposite colours there and the colour the
// scene shows just outside the clipped areas suggest.
#pragma once

#include <array>

#include "camera/frames/frames.h"
#include "host/korvan_host.h"

namespace korvan_camera {

// In place on a 16-bit Bayer mosaic whose samples are linear; a site of
// colour c is clipped at clip[c] (its white level after the gains) and
// above. For each colour, the mean chroma, the sample less the mean of the
// other two colours of its 3x3 neighbourhood, is taken over the unclipped
// sites next to a clipped one (within one site); a clipped site becomes
// the larger of its own value and the other colours' mean around it plus
// that chroma (at most 65535). A site whose 3x3 neighbourhood is clipped in
// every colour becomes 65535: nothing is known of its colour, and the
// brightest neutral is the least it can be. The same samples on any number
// of threads.
void rebuild_highlights(const frame &mosaic, const std::array<int32_t, 3> &clip, korvan_host::runner &runner);

}  // namespace korvan_camera
