/*
 * Maps the FourCC of a raw format to the colour order of its first row with a linear search of a
 * constant table. A code without an entry gets bayer_phase_gb, so the result does not tell a G B
 * format from an unknown code.
 */
#include "formats/formats.h"

namespace korvan {

namespace {

struct phase_entry {
    uint32_t code;
    bayer_phase phase;
};

// Raw formats by the colour order of their first row. Several families
// (10-, 12-bit, float, companded, packed) are known only for their order.
// Look-alikes differ: "BA81" is B,G while "BA10"/"BA12"/"BA16"/"BAf0" are G,R.
constexpr phase_entry phase_table[] = {
    {fourcc("BA81"), bayer_phase_bg}, {fourcc("BG10"), bayer_phase_bg}, {fourcc("BGf0"), bayer_phase_bg},
    {fourcc("BG12"), bayer_phase_bg}, {fourcc("BG16"), bayer_phase_bg}, {fourcc("BGAP"), bayer_phase_bg},
    {fourcc("BGCP"), bayer_phase_bg}, {fourcc("BGDP"), bayer_phase_bg}, {fourcc("BGAp"), bayer_phase_bg},
    {fourcc("BGCp"), bayer_phase_bg},

    {fourcc("GBf0"), bayer_phase_gb}, {fourcc("GB12"), bayer_phase_gb}, {fourcc("GB16"), bayer_phase_gb},
    {fourcc("GBCP"), bayer_phase_gb}, {fourcc("GBAp"), bayer_phase_gb}, {fourcc("GBCp"), bayer_phase_gb},
    {fourcc("GBRG"), bayer_phase_gb},

    {fourcc("BA10"), bayer_phase_gr}, {fourcc("BAf0"), bayer_phase_gr}, {fourcc("BA12"), bayer_phase_gr},
    {fourcc("BA16"), bayer_phase_gr}, {fourcc("GRBG"), bayer_phase_gr}, {fourcc("GRAP"), bayer_phase_gr},
    {fourcc("GRCP"), bayer_phase_gr}, {fourcc("GRDP"), bayer_phase_gr}, {fourcc("GRAp"), bayer_phase_gr},
    {fourcc("GRCp"), bayer_phase_gr},

    {fourcc("RG10"), bayer_phase_rg}, {fourcc("RGf0"), bayer_phase_rg}, {fourcc("RG12"), bayer_phase_rg},
    {fourcc("RG16"), bayer_phase_rg}, {fourcc("RGGB"), bayer_phase_rg}, {fourcc("PWL1"), bayer_phase_rg},
    {fourcc("PWL2"), bayer_phase_rg}, {fourcc("PWL3"), bayer_phase_rg}, {fourcc("RGAP"), bayer_phase_rg},
    {fourcc("RGCP"), bayer_phase_rg}, {fourcc("RGDP"), bayer_phase_rg}, {fourcc("RGAp"), bayer_phase_rg},
    {fourcc("RGCp"), bayer_phase_rg},
};

}  // namespace

bayer_phase bayer_phase_from_fourcc(uint32_t code) {
    // The whole code must match, case included: the first two letters alone would give "BA81" and
    // "BA10" one order, though theirs differ.
    for (const phase_entry &e : phase_table)
        if (e.code == code) return e.phase;
    // Also serves "GB10", which has no entry, and codes that are not raw, such as "Y800"; another
    // default would change the order for all of them.
    return bayer_phase_gb;
}

}  // namespace korvan
