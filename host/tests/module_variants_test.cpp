// Which variant of the module the loader picks: the fastest one the
// processor (as a stand-in reports it) can run among the files present, or
// the one KORVAN_VARIANT forces, never one the processor cannot run. The
// variant files are copies of a stand-in module in a folder of their own.
#include <stdlib.h>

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

// Whatever path a file is loaded by, its variant must run on the processor:
// one named for instructions the processor lacks is refused before it is
// opened, and nothing stays loaded.
TEST(ModuleVariants, EveryLoadChecksTheProcessor) {
    const variant_folder folder({"avx1", "avx2", "avx512"});
    struct load_case {
        cpu_support cpu;
        const char *file;
        bool best;        // load_best_variant rather than load
        const char *loaded;  // null: refused
    } cases[] = {
        {with_avx2, "avx512", false, nullptr},
        {with_avx2, "avx512", true, nullptr},
        {avx_only, "avx2", false, nullptr},
        {avx_only, "avx2", true, nullptr},
        {no_avx, "avx1", false, nullptr},
        {with_avx2, "avx2", false, "avx2"},
        {with_avx512, "avx512", false, "avx512"},
        // A path naming a variant asks for that one, not the fastest sibling.
        {with_avx512, "avx2", true, "avx2"},
        {with_avx512, "avx1", false, "avx1"},
    };
    for (const load_case &c : cases) {
        module m;
        const korvan_host::status s =
            c.best ? m.load_best_variant(folder.file(c.file), c.cpu, "") : m.load(folder.file(c.file), c.cpu);
        const std::string what = std::string(c.file) + (c.best ? " (best variant): " : ": ") + s.message();
        if (c.loaded == nullptr) {
            EXPECT_EQ(s.kind(), error_kind::variant_refused) << what;
            EXPECT_FALSE(m.loaded()) << what;
            EXPECT_NE(s.message().find(c.file), std::string::npos) << what;
            continue;
        }
        ASSERT_TRUE(s.ok()) << what;
        EXPECT_STREQ(korvan_host::variant_name(m.loaded_variant()), c.loaded) << what;
    }
    // The real processor and the real AVX-512 module: loaded where it runs,
    // refused (not loaded, never called) where it does not.
    module m;
    const korvan_host::status s = m.load(KORVAN_MODULE_AVX512_FILE);
    EXPECT_EQ(s.ok(), korvan_host::detect_cpu_support().avx512) << s.message();
    if (!s.ok()) {
        EXPECT_EQ(s.kind(), error_kind::variant_refused) << s.message();
    }
}

#if !defined(_WIN32)
// The places a host looks for the module, in their order: the path it was
// given, KORVAN_MODULE, the installed folder, the build tree; of the last
// two the first that holds the file.
TEST(ModuleLocation, GivenThenEnvironmentThenInstalledThenBuildTree) {
    const std::string program = korvan_host::folder_of_code(nullptr);
    ASSERT_FALSE(program.empty());
    const variant_folder installed({}), built({});
    const std::string name = korvan_host::module_file_name();
    fs::copy_file(KORVAN_FAKE_ACCEPT_ALL, installed.dir / name);
    fs::copy_file(KORVAN_FAKE_ACCEPT_ALL, built.dir / name);
    const std::string inst = fs::relative(installed.dir, program).string();
    const std::string tree = fs::relative(built.dir, program).string();
    korvan_host::module_search where;
    where.installed = inst;
    where.build_tree = tree;
    const char *saved = getenv("KORVAN_MODULE");
    const std::string saved_value = saved ? saved : "";
    unsetenv("KORVAN_MODULE");
    EXPECT_EQ(fs::path(korvan_host::locate_module(where)), (fs::path(program) / inst / name).lexically_normal());
    fs::remove(installed.dir / name);
    EXPECT_EQ(fs::path(korvan_host::locate_module(where)), (fs::path(program) / tree / name).lexically_normal());
    fs::remove(built.dir / name);
    // Neither holds it: the installed place is named. (Paths come back
    // lexically normal, without "dir/..".)
    EXPECT_EQ(fs::path(korvan_host::locate_module(where)), (fs::path(program) / inst / name).lexically_normal());
    setenv("KORVAN_MODULE", "/from/the/environment.so", 1);
    EXPECT_EQ(korvan_host::locate_module(where), "/from/the/environment.so");
    where.given = "/given/module.so";
    EXPECT_EQ(korvan_host::locate_module(where), "/given/module.so");
    setenv("KORVAN_MODULE", "", 1);
    where.given.clear();
    EXPECT_EQ(fs::path(korvan_host::locate_module(where)), (fs::path(program) / inst / name).lexically_normal());
    if (saved) setenv("KORVAN_MODULE", saved_value.c_str(), 1); else unsetenv("KORVAN_MODULE");
    // A shared library finds its own folder from an address in it.
    module m;
    ASSERT_TRUE(m.load(KORVAN_FAKE_ACCEPT_ALL).ok());
    EXPECT_EQ(fs::path(korvan_host::folder_of_code(reinterpret_cast<const void *>(m.get_function_address()))),
              fs::absolute(fs::path(KORVAN_FAKE_ACCEPT_ALL)).parent_path());
}
#endif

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
