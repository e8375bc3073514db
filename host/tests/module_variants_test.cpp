// Which variant of the module the loader picks: the fastest one the
// processor (as a stand-in reports it) can run among the files present, or
// the one KORVAN_VARIANT forces, never one the processor cannot run. The
// variant files are copies of a stand-in module in a folder of their own.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/korvan_host.h"

namespace {

namespace fs = std::filesystem;
using korvan_host::cpu_support;
using korvan_host::error_kind;
using korvan_host::module;
using korvan_host::variant;

// A folder holding the named variants of the stand-in module.
struct variant_folder {
    fs::path dir;
    explicit variant_folder(const std::vector<const char *> &variants) {
        dir = fs::temp_directory_path() / ("korvan_variants_" + std::to_string(counter()++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char *v : variants) fs::copy_file(KORVAN_FAKE_ACCEPT_ALL, file(v));
    }
    ~variant_folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const char *v) const {
        return (dir / (std::string("korvan_img_filter_dll_") + v + fs::path(KORVAN_FAKE_ACCEPT_ALL).extension().string()))
            .string();
    }
    static int &counter() {
        static int n = 0;
        return n;
    }
};

constexpr cpu_support no_avx{false, false, false};
constexpr cpu_support avx_only{true, false, false};
constexpr cpu_support with_avx2{true, true, false};
constexpr cpu_support with_avx512{true, true, true};

TEST(ModuleVariants, PicksTheFastestPresentVariantTheProcessorRuns) {
    struct choice_case {
        cpu_support cpu;
        std::vector<const char *> present;
        const char *forced;
        const char *loaded;  // null: refused with `kind`
        error_kind kind;
    } cases[] = {
        {avx_only, {"avx1", "avx2", "avx512"}, "", "avx1", error_kind::none},
        {with_avx2, {"avx1", "avx2", "avx512"}, "", "avx2", error_kind::none},
        {with_avx512, {"avx1", "avx2", "avx512"}, "", "avx512", error_kind::none},
        // Absent files are skipped.
        {with_avx512, {"avx1", "avx2"}, "", "avx2", error_kind::none},
        {with_avx512, {"avx1"}, "", "avx1", error_kind::none},
        {with_avx2, {"avx1", "avx512"}, "", "avx1", error_kind::none},
        // Forced: loaded if the processor runs it, refused otherwise.
        {with_avx512, {"avx1", "avx2", "avx512"}, "avx1", "avx1", error_kind::none},
        {with_avx512, {"avx1", "avx2", "avx512"}, "avx2", "avx2", error_kind::none},
        {with_avx2, {"avx1", "avx2", "avx512"}, "avx512", nullptr, error_kind::variant_refused},
        {avx_only, {"avx1", "avx2"}, "avx2", nullptr, error_kind::variant_refused},
        {with_avx512, {"avx1"}, "avx2", nullptr, error_kind::module_not_found},
        {with_avx512, {"avx1"}, "AVX2", nullptr, error_kind::variant_refused},
        {with_avx512, {"avx1"}, "sse2", nullptr, error_kind::variant_refused},
        // Without AVX nothing runs, not even the baseline.
        {no_avx, {"avx1", "avx2"}, "", nullptr, error_kind::variant_refused},
        {no_avx, {"avx1"}, "avx1", nullptr, error_kind::variant_refused},
        // No file at all.
        {with_avx2, {}, "", nullptr, error_kind::module_not_found},
    };
    for (const choice_case &c : cases) {
        const variant_folder folder(c.present);
        module m;
        const korvan_host::status s = m.load_best_variant(folder.file("avx1"), c.cpu, c.forced);
        const std::string what = std::string("cpu ") + (c.cpu.avx ? "avx " : "") + (c.cpu.avx2 ? "avx2 " : "") +
                                 (c.cpu.avx512 ? "avx512 " : "") + "forced \"" + c.forced + "\": " + s.message();
        if (c.loaded == nullptr) {
            EXPECT_EQ(s.kind(), c.kind) << what;
            EXPECT_FALSE(m.loaded()) << what;
            continue;
        }
        ASSERT_TRUE(s.ok()) << what;
        EXPECT_STREQ(korvan_host::variant_name(m.loaded_variant()), c.loaded) << what;
        EXPECT_EQ(m.path(), folder.file(c.loaded)) << what;
        EXPECT_NE(m.selector(korvan_slot_yuv_to_rgb), nullptr) << what;
    }
}

TEST(ModuleVariants, AFileOutsideTheNamingIsTheAvxVariant) {
    module m;
    ASSERT_TRUE(m.load_best_variant(KORVAN_FAKE_ACCEPT_ALL, with_avx512, "").ok());
    EXPECT_EQ(m.loaded_variant(), variant::avx1);
    EXPECT_EQ(m.path(), KORVAN_FAKE_ACCEPT_ALL);
    EXPECT_TRUE(m.load_best_variant(KORVAN_FAKE_ACCEPT_ALL, with_avx512, "avx1").ok());
    EXPECT_EQ(m.load_best_variant(KORVAN_FAKE_ACCEPT_ALL, with_avx512, "avx2").kind(), error_kind::variant_refused);
    EXPECT_FALSE(m.loaded());
}

// The real processor: the detected support is consistent, and the real
// module loads as a variant the processor runs.
TEST(ModuleVariants, DetectedSupportLoadsTheRealModule) {
    const cpu_support cpu = korvan_host::detect_cpu_support();
    EXPECT_TRUE(!cpu.avx512 || cpu.avx2);
    EXPECT_TRUE(!cpu.avx2 || cpu.avx);
    module m;
    const korvan_host::status s = m.load_best_variant(KORVAN_MODULE_FILE, cpu, "");
    const bool runs_base = cpu.avx || cpu.neon;  // avx1 on x86, neon on AArch64
    ASSERT_EQ(s.ok(), runs_base) << s.message();
    if (runs_base) {
        EXPECT_TRUE(korvan_host::cpu_runs(cpu, m.loaded_variant()));
    }
}

}  // namespace
