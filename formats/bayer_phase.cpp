#include "formats/formats.h"

namespace korvan {

namespace {

struct phase_entry {
    uint32_t code;
    uint8_t phase;
};

// Raw formats by the colour order of their first row. Several families
// (10-, 12-bit, float, companded, packed) are known only for their order.
// Look-alikes differ: "BA81" is B,G while "BA10"/"BA12"/"BA16"/"BAf0" are G,R.
constexpr phase_entry phase_table[] = {
    {fourcc("BA81"), 0}, {fourcc("BG10"), 0}, {fourcc("BGf0"), 0}, {fourcc("BG12"), 0},
    {fourcc("BG16"), 0}, {fourcc("BGAP"), 0}, {fourcc("BGCP"), 0}, {fourcc("BGDP"), 0},
    {fourcc("BGAp"), 0}, {fourcc("BGCp"), 0},

    {fourcc("GBf0"), 1}, {fourcc("GB12"), 1}, {fourcc("GB16"), 1}, {fourcc("GBCP"), 1},
    {fourcc("GBAp"), 1}, {fourcc("GBCp"), 1}, {fourcc("GBRG"), 1},

    {fourcc("BA10"), 2}, {fourcc("BAf0"), 2}, {fourcc("BA12"), 2}, {fourcc("BA16"), 2},
    {fourcc("GRBG"), 2}, {fourcc("GRAP"), 2}, {fourcc("GRCP"), 2}, {fourcc("GRDP"), 2},
    {fourcc("GRAp"), 2}, {fourcc("GRCp"), 2},

    {fourcc("RG10"), 3}, {fourcc("RGf0"), 3}, {fourcc("RG12"), 3}, {fourcc("RG16"), 3},
    {fourcc("RGGB"), 3}, {fourcc("PWL1"), 3}, {fourcc("PWL2"), 3}, {fourcc("PWL3"), 3},
    {fourcc("RGAP"), 3}, {fourcc("RGCP"), 3}, {fourcc("RGDP"), 3}, {fourcc("RGAp"), 3},
    {fourcc("RGCp"), 3},
};

}  // namespace

int bayer_phase_from_fourcc(uint32_t code) {
    for (const phase_entry &e : phase_table)
        if (e.code == code) return e.phase;
    return 1;
}

}  // namespace korvan
