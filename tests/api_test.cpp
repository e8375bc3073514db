// The export, the function list and the acceptance rules of every selector,
// reached through the loaded module as a host reaches them.
#include <string.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "api/selectors.h"
#include "formats/formats.h"
#include "tests/support/module.h"

namespace {

using korvan::fourcc;
using korvan::transform_id;
using korvan_test::module;

// The names refused here are near misses: one character short, one too many at either end, other
// letter case, empty. A lookup that compares only a prefix, ignores case or trims white space
// would pass with the right name and fail on one of these.
TEST(Export, AnswersOnlyTheExactName) {
    auto get = module().get_function_address;
    EXPECT_NE(get("get_func_list"), nullptr);
    for (const char *name : {"get_func_lis", "get_func_list ", "get_func_list1", "GET_FUNC_LIST",
                             "Get_func_list", "", "get_func_list\n", "xget_func_list"})
        EXPECT_EQ(get(name), nullptr) << '"' << name << '"';
    // A null name has to be answered with null as well, so the lookup must test the pointer before
    // it reads any characters.
    EXPECT_EQ(get(nullptr), nullptr);
}

// Looks names up in the module's own symbol table, not through get_function_address. Even
// get_func_list must be absent there, since a host gets it only by asking the export for it; the
// other names are internal functions that must stay hidden.
TEST(Export, IsTheOnlySymbolAHostFinds) {
    for (const char *name : {"get_func_list", "select_yuv_to_rgb", "yuv8_to_bgr4",
                             "bayer_phase_from_fourcc", "demosaic_fast_bgr4"})
        EXPECT_EQ(korvan_test::module_symbol(name), nullptr) << name;
}

TEST(Export, OrdinalOneIsTheExport) {
    // The skip returns from the test, so the ordinal lookups below run only on targets whose
    // modules have ordinals.
    if (!korvan_test::modules_have_ordinals) GTEST_SKIP() << "modules of this target export by name only";
    void *by_name = korvan_test::module_symbol(KORVAN_EXPORT_NAME);
    // An assertion that ends the test, because with a null here the comparison below could pass on
    // two failed lookups.
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(korvan_test::module_symbol_by_ordinal(1), by_name);
    EXPECT_EQ(korvan_test::module_symbol_by_ordinal(2), nullptr);
}

TEST(FuncList, IsTheConstantTable) {
    auto get_list = reinterpret_cast<get_func_list_fn>(module().get_function_address("get_func_list"));
    // Storage larger than the record, to see that nothing beyond it is written.
    unsigned char storage[sizeof(func_list) + 32];
    // The fill is non-zero on purpose: a slot that get_list forgot to write would then read as
    // non-null and fail the slot check below, while zeroed storage would make it look properly
    // empty.
    memset(storage, 0xA5, sizeof storage);
    func_list *list = reinterpret_cast<func_list *>(storage);
    EXPECT_EQ(get_list(list), list);
    EXPECT_EQ(list->header, 16u);
    // Slots without a selector must be written as null, not left alone; of the fourteen only 1, 2,
    // 3 and 6 are filled.
    for (int slot = 1; slot <= 14; ++slot) {
        bool filled = slot == 1 || slot == 2 || slot == 3 || slot == 6;
        EXPECT_EQ(KORVAN_SELECTOR(list, slot) != nullptr, filled) << "slot " << slot;
    }
    for (size_t i = sizeof(func_list); i < sizeof storage; ++i) EXPECT_EQ(storage[i], 0xA5) << i;

    // The second record starts from zeros and the first started from 0xA5 bytes, so a byte that
    // get_list leaves unwritten differs between them. The memcmp thus proves that the whole record
    // is written, and with the same values on both calls.
    func_list again;
    memset(&again, 0, sizeof again);
    get_list(&again);
    EXPECT_EQ(memcmp(&again, list, sizeof again), 0);
}

// One question to a selector and its answer. The destination comes before the source, in the
// argument order of the rules.
struct rule_case {
    int slot;
    const char *dst;
    int dw, dh;
    const char *src;
    int sw, sh;
    transform_id expected;
};

// Puts a row to the rule function directly, without the loaded module. The last field of the two
// image types gets unequal, non-zero values, so a rule that wanted them equal or zero would refuse
// rows that expect a transform. Any slot other than 1, 2 and 3 goes to the slot 6 rule.
transform_id apply_rule(const rule_case &c) {
    img_type dst{fourcc(c.dst), c.dw, c.dh, 0x12345678u};
    img_type src{fourcc(c.src), c.sw, c.sh, 0xFFFFFFFFu};
    switch (c.slot) {
        case 1: return korvan::rule_demosaic_hq(dst, src);
        case 2: return korvan::rule_demosaic_fast(dst, src);
        case 3: return korvan::rule_plane_filter(dst, src);
        default: return korvan::rule_yuv_to_rgb(dst, src);
    }
}

constexpr transform_id none = transform_id::none;

// Rows come in pairs around each limit. For slot 1, width 6 is accepted, 4 is too narrow, and 7 is
// wide enough but odd; for slot 2, 17 is refused and 18 accepted. Negative sizes matter too: slot
// 3 takes height -3 but not width -8, and slot 6 takes -5 x -7 from YUGp. Two tests walk this
// table, so a new row checks both the rule and the built module.
const rule_case rule_cases[] = {
    // Slot 1: same size, even, width >= 6, height >= 4.
    {1, "BGR3", 6, 4, "BA81", 6, 4, transform_id::demosaic_hq8},
    {1, "YU8p", 64, 48, "GBRG", 64, 48, transform_id::demosaic_hq8},
    {1, "BGR4", 64, 48, "GRBG", 64, 48, transform_id::demosaic_hq8},
    {1, "BGR3", 64, 48, "RGGB", 64, 48, transform_id::demosaic_hq8},
    {1, "BGR3", 4, 4, "BA81", 4, 4, none},
    {1, "BGR3", 7, 4, "BA81", 7, 4, none},
    {1, "BGR3", 6, 2, "BA81", 6, 2, none},
    {1, "BGR3", 6, 5, "BA81", 6, 5, none},
    {1, "BGR3", 7, 4, "BA81", 6, 4, none},
    {1, "BGR3", 6, 6, "BA81", 6, 4, none},
    {1, "RGB6", 6, 4, "BA81", 6, 4, none},
    {1, "YUGp", 6, 4, "BA81", 6, 4, none},
    {1, "BGR4", 6, 4, "BG16", 6, 4, none},
    {1, "YUGp", 6, 4, "GB16", 6, 4, transform_id::demosaic_hq16},
    {1, "RGB6", 8, 8, "BG16", 8, 8, transform_id::demosaic_hq16},
    {1, "RGB6", 8, 8, "BA16", 8, 8, transform_id::demosaic_hq16},
    {1, "RGB6", 8, 8, "RG16", 8, 8, transform_id::demosaic_hq16},
    {1, "YUGp", 8, 8, "BA10", 8, 8, none},
    {1, "BGR3", -6, -4, "BA81", -6, -4, none},
    {1, "BGR3", 6, -4, "BA81", 6, -4, none},
    // Slot 2: 8-bit Bayer, same size, width >= 18, height >= 2, any parity.
    {2, "BGR3", 17, 2, "BA81", 17, 2, none},
    {2, "BGR3", 18, 2, "BA81", 18, 2, transform_id::demosaic_fast_bgr3},
    {2, "BGR4", 18, 1, "BA81", 18, 1, none},
    {2, "BGR4", 18, 2, "GBRG", 18, 2, transform_id::demosaic_fast_bgr4},
    {2, "BGR4", 19, 3, "GRBG", 19, 3, transform_id::demosaic_fast_bgr4},
    {2, "BGR3", 19, 3, "RGGB", 19, 3, transform_id::demosaic_fast_bgr3},
    {2, "BGR3", 20, 4, "RGGB", 19, 4, none},
    {2, "BGR4", 32, 32, "BG16", 32, 32, none},
    {2, "YU8p", 32, 32, "BA81", 32, 32, none},
    {2, "RGB6", 32, 32, "BA81", 32, 32, none},
    {2, "BGR4", -32, 4, "BA81", -32, 4, none},
    {2, "BGR4", 32, -4, "BA81", 32, -4, none},
    // Slot 3: same FourCC, same size, minimum widths 8 and 32, no height test.
    {3, "YU8p", 32, 4, "Y800", 32, 4, none},
    {3, "Y16 ", 7, 4, "Y16 ", 7, 4, none},
    {3, "Y16 ", 8, 4, "Y16 ", 8, 4, transform_id::plane_filter16},
    {3, "YUGp", 8, 4, "YUGp", 8, 4, transform_id::plane_filter16},
    {3, "Y800", 31, 4, "Y800", 31, 4, none},
    {3, "Y800", 32, 4, "Y800", 32, 4, transform_id::plane_filter8},
    {3, "YU8p", 32, 0, "YU8p", 32, 0, transform_id::plane_filter8},
    {3, "YU8p", 32, -3, "YU8p", 32, -3, transform_id::plane_filter8},
    {3, "YU8p", 33, 4, "YU8p", 32, 4, none},
    {3, "Y16 ", -8, 4, "Y16 ", -8, 4, none},
    {3, "y800", 32, 4, "y800", 32, 4, none},
    {3, "BGR3", 32, 4, "BGR3", 32, 4, none},
    // Slot 6.
    {6, "RGB6", 1, 1, "YUGp", 1, 1, transform_id::yuv16_to_rgb6},
    {6, "BGR4", 1, 1, "YUGp", 1, 1, transform_id::yuv16_to_bgr4},
    {6, "BGR3", 0, 0, "YUGp", 0, 0, transform_id::yuv16_to_bgr3},
    {6, "BGR3", -5, -7, "YUGp", -5, -7, transform_id::yuv16_to_bgr3},
    {6, "BGR3", 5, 7, "YUGp", 5, 8, none},
    {6, "YU8p", 16, 16, "YUGp", 16, 16, none},
    {6, "BGR4", 15, 4, "YU8p", 15, 4, none},
    {6, "BGR4", 16, 4, "YU8p", 16, 4, transform_id::yuv8_to_bgr4},
    {6, "BGR3", 16, -4, "YU8p", 16, -4, transform_id::yuv8_to_bgr3},
    {6, "RGB6", 16, 4, "YU8p", 16, 4, none},
    {6, "BGR4", 16, 4, "Y800", 16, 4, none},
};

TEST(Selectors, AcceptExactlyTheListedPairs) {
    for (const rule_case &c : rule_cases)
        EXPECT_EQ(apply_rule(c), c.expected)
            << "slot " << c.slot << ' ' << c.src << ' ' << c.sw << 'x' << c.sh << " -> " << c.dst << ' '
            << c.dw << 'x' << c.dh;
}

TEST(Selectors, ModuleAnswersWithTheRulesTransform) {
    // Through the export: a pair is offered exactly when the table above
    // names a transform for it (every transform is part of the module), and
    // asking again gives the same address.
    for (const rule_case &c : rule_cases) {
        // The last field is 0 here and non-zero in apply_rule, yet both tests expect the same
        // answers from the same rows.
        img_type dst{fourcc(c.dst), c.dw, c.dh, 0};
        img_type src{fourcc(c.src), c.sw, c.sh, 0};
        transform_fn got = korvan_test::selector(c.slot)(dst, src);
        const bool offered = c.expected != none;
        EXPECT_EQ(got != nullptr, offered) << "slot " << c.slot << ' ' << c.src;
        EXPECT_EQ(korvan_test::selector(c.slot)(dst, src), got);
    }
}

// The two loops cover the five format pairs slot 6 accepts. RGB6 is missing from the second
// because it is made from YUGp only. Width 64 is well above the 16 that YU8p sources need.
TEST(Selectors, ConversionsOfSlot6AreOffered) {
    for (const char *dst : {"BGR4", "BGR3", "RGB6"})
        EXPECT_NE(korvan_test::selector(6)(img_type{fourcc(dst), 64, 4, 0}, img_type{fourcc("YUGp"), 64, 4, 0}),
                  nullptr);
    for (const char *dst : {"BGR4", "BGR3"})
        EXPECT_NE(korvan_test::selector(6)(img_type{fourcc(dst), 64, 4, 0}, img_type{fourcc("YU8p"), 64, 4, 0}),
                  nullptr);
}

TEST(Selectors, BayerOrderIsNoPartOfAnyRule) {
    // Every 8-bit and every 16-bit order is accepted alike by slots 1 and 2.
    for (const char *src : {"BA81", "GBRG", "GRBG", "RGGB"}) {
        // 64 x 8 meets the size limits of both rules (even, at least 18 wide), so the Bayer order
        // is the only thing that varies.
        img_type s{fourcc(src), 64, 8, 0};
        EXPECT_EQ(korvan::rule_demosaic_hq(img_type{fourcc("YU8p"), 64, 8, 0}, s), transform_id::demosaic_hq8);
        EXPECT_EQ(korvan::rule_demosaic_fast(img_type{fourcc("BGR3"), 64, 8, 0}, s),
                  transform_id::demosaic_fast_bgr3);
    }
}

TEST(Formats, TransformFormatsAreTheOnesSomeSelectorTakes) {
    // The host checks buffers of exactly the formats the table calls
    // transform formats: every format some selector accepts, and no other.
    std::vector<uint32_t> codes;
    for (const korvan::format_info &f : korvan::formats) codes.push_back(f.fourcc);
    // A case variant of YU8p, so that format_of is also asked about a code that differs from a
    // known one only in letter case.
    codes.push_back(fourcc("yu8p"));
    std::vector<uint32_t> taken;
    for (uint32_t src : codes)
        for (uint32_t dst : codes) {
            // This size passes the limits of all four rules, so a refusal can only come from the
            // formats.
            const img_type d{dst, 64, 8, 0}, s{src, 64, 8, 0};
            if (korvan::rule_demosaic_hq(d, s) != none || korvan::rule_demosaic_fast(d, s) != none ||
                korvan::rule_plane_filter(d, s) != none || korvan::rule_yuv_to_rgb(d, s) != none) {
                // An accepted pair makes both of its formats transform formats. Codes are added
                // repeatedly, which is harmless because the list is only searched.
                taken.push_back(src);
                taken.push_back(dst);
            }
        }
    for (uint32_t code : codes) {
        const bool selected = std::find(taken.begin(), taken.end(), code) != taken.end();
        // Equality fails both ways: for a format a selector takes but the table does not mark, and
        // for one marked that no selector takes.
        EXPECT_EQ(korvan::is_transform_format(korvan::format_of(code)), selected) << std::hex << code;
    }
}

TEST(BayerPhase, EveryListedCode) {
    // The colour order of every raw code the library knows, written out
    // from the format definitions rather than read from the table.
    const struct {
        // The phases follow the 8-bit codes: BA81 is 0, GBRG 1, GRBG 2 and RGGB 3. Phase 1 is also
        // the answer for codes that are not raw, so a result of 1 alone does not show that a code
        // is a Bayer format.
        int phase;
        std::vector<const char *> codes;
    } orders[] = {
        {0, {"BA81", "BG10", "BGf0", "BG12", "BG16", "BGAP", "BGCP", "BGDP", "BGAp", "BGCp"}},
        {1, {"GBf0", "GB12", "GB16", "GBCP", "GBAp", "GBCp", "GBRG"}},
        {2, {"BA10", "BAf0", "BA12", "BA16", "GRBG", "GRAP", "GRCP", "GRDP", "GRAp", "GRCp"}},
        {3, {"RG10", "RGf0", "RG12", "RG16", "RGGB", "PWL1", "PWL2", "PWL3", "RGAP", "RGCP", "RGDP", "RGAp",
             "RGCp"}},
        // Everything else, case variants of listed codes among them.
        {1, {"BGR3", "Y800", "YU8p", "ba81", "rggb", "BA8 ", "bg16"}},
    };
    for (const auto &order : orders)
        for (const char *code : order.codes)
            EXPECT_EQ(korvan::bayer_phase_from_fourcc(fourcc(code)), order.phase) << code;
    EXPECT_EQ(korvan::bayer_phase_from_fourcc(0), 1);
    EXPECT_EQ(korvan::bayer_phase_from_fourcc(0xFFFFFFFFu), 1);
}

// The first character sits in the lowest byte: B, G, R, 3 are 0x42, 0x47, 0x52, 0x33 and give
// 0x33524742. Y16 is padded with a space, hence its top byte 0x20.
TEST(Formats, FourccValues) {
    EXPECT_EQ(KORVAN_FOURCC_BGR3, 0x33524742u);
    EXPECT_EQ(KORVAN_FOURCC_Y16, 0x20363159u);
    EXPECT_EQ(KORVAN_FOURCC_BA81, 0x31384142u);
    EXPECT_EQ(KORVAN_FOURCC_RGGB, 0x42474752u);
    EXPECT_EQ(KORVAN_FOURCC_YUGP, 0x70475559u);
    EXPECT_EQ(KORVAN_FOURCC_RGB6, 0x36424752u);
    // The function must use the same byte order as the constants and keep letter case: the small p
    // is 0x70, where a capital would be 0x50.
    EXPECT_EQ(fourcc("YU8p"), 0x70385559u);
}

}  // namespace
