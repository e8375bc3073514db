// korvan_host.h - runs the korvan filter module on all cores of a host.
//
// The module itself starts no threads. This small library loads it by path,
// asks its selectors, and runs each frame on a pool of threads by cutting
// it into horizontal stripes, one transform call per stripe, with the
// stripe flags set so that the result is the same, byte for byte, as one
// call on the whole frame:
//  - rows_above_readable on every stripe but the first and
//    rows_below_readable on every stripe but the last (the first and last
//    stripes keep the caller's own bits, so a frame that is itself a stripe
//    of a larger one works too);
//  - Bayer stripes start on even rows, so each keeps the frame's FourCC;
//  - no stripe is shorter than the transform's neighbourhood (2 rows for
//    the fast demosaic, 4 for the high-quality demosaic and the plane
//    filter); a frame too small to cut runs as one call.
// A call returns when every stripe is done; the pool's synchronisation also
// orders the module's streaming stores before the caller reads the frame.
//
// Nothing here throws: every failure, bad input or a system that refuses
// memory or threads, comes back as a status with a message.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvan_img_filter.h"

namespace korvan_host {

enum class error_kind {
    none,
    module_not_found,   // the file cannot be loaded
    export_missing,     // loaded, but no korvan_img_filter_get_function_address
    no_function_list,   // the export does not answer "get_func_list"
    pair_refused,       // the slot is empty or its selector refuses the image types
    bad_buffer,         // a plane or pitch does not fit the image sizes
    null_plane,         // a plane the format uses has no data address
    overlapping_planes, // destination planes overlap each other or the source
    in_place,           // a plane filter call whose destination is its source
    not_loaded,         // the module object holds no module
    variant_refused,    // a forced variant that is unknown or that this processor cannot run
    wrong_transform,    // a prepared transform of another slot, or for other image types
    no_resources,       // the system refused memory
};

class status {
public:
    status() = default;
    status(error_kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    bool ok() const { return kind_ == error_kind::none; }
    explicit operator bool() const { return ok(); }
    error_kind kind() const { return kind_; }
    const std::string &message() const { return message_; }

private:
    error_kind kind_ = error_kind::none;
    std::string message_;
};

// The instruction-set variants of the module, from the baseline up. Every
// variant writes the same bytes; later ones are faster where the processor
// has their instructions. Variant v lives in korvan_img_filter_dll_<name>
// (.so, or .dll on Windows), all in one folder. neon is the one variant of
// 64-bit ARM (AArch64) builds, where it takes the place of avx1.
enum class variant { avx1, avx2, avx512, neon };
constexpr variant all_variants[] = {variant::avx1, variant::avx2, variant::avx512, variant::neon};

// "avx1", "avx2", "avx512", "neon".
const char *variant_name(variant v);

// What the processor has and the operating system saves across task
// switches (CPUID and XGETBV): the variants a program may run.
struct cpu_support {
    bool avx = false;     // AVX, with XMM and YMM state saved
    bool avx2 = false;    // AVX and AVX2
    bool avx512 = false;  // AVX2 and AVX-512 F/BW/VL/DQ, with opmask and ZMM state saved
    bool neon = false;    // AArch64 Advanced SIMD (every AArch64 processor)
};
cpu_support detect_cpu_support();
bool cpu_runs(const cpu_support &cpu, variant v);

// A transform that a slot's selector returned for one pair of image types,
// bound to them: the runner runs it only on buffers of exactly these types
// (FourCC, width and height; size_bytes plays no part). A host prepares once
// per pair of types and runs every frame of that pair with the value.
struct prepared_transform {
    int slot = 0;
    transform_fn fn = nullptr;  // null: the selector refused the pair
    img_type dst{}, src{};
    explicit operator bool() const { return fn != nullptr; }
};

// The module, loaded once and kept; unloaded when the object goes.
class module {
public:
    module() = default;
    ~module();
    module(module &&other) noexcept;
    module &operator=(module &&other) noexcept;
    module(const module &) = delete;
    module &operator=(const module &) = delete;

    // Loads the module file (dlopen, or LoadLibrary on Windows) and reads its
    // function list. A path without a folder names a file in the current
    // folder on POSIX hosts, and is searched for beside the program first
    // on Windows.
    status load(const std::string &path);

    // Loads the fastest variant of the module that this processor and its
    // operating system can run, from the folder of `avx1_path` (the AVX
    // module, korvan_img_filter_dll_avx1.so or .dll): avx512, then avx2,
    // then avx1; a variant whose file is absent is skipped. The environment
    // variable KORVAN_VARIANT (avx1, avx2 or avx512) forces one variant: one
    // this processor cannot run, or an unknown name, is refused with
    // variant_refused and nothing is loaded. A file not named as a variant
    // is loaded as it is, taken as the AVX variant. The baseline needs AVX
    // too: on a processor without it nothing is loaded.
    status load_best_variant(const std::string &avx1_path);
    // The same with the processor's support and the forced variant given
    // ("" for none) instead of detected and read from the environment.
    status load_best_variant(const std::string &avx1_path, const cpu_support &cpu, const std::string &forced);

    // Uses a module that is already in the process, given its export.
    status attach(korvan_get_function_address_fn get_function_address);

    bool loaded() const { return loaded_; }
    // The file that was loaded ("" after attach), and which variant it is:
    // the one its name says, avx1 for any other name.
    const std::string &path() const { return path_; }
    korvan_host::variant loaded_variant() const { return variant_; }
    const func_list &functions() const { return list_; }
    // The module's export; null when nothing is loaded.
    korvan_get_function_address_fn get_function_address() const { return get_address_; }
    // Another symbol of the loaded file by name, or (Windows DLLs) by
    // ordinal: for checks of what a module file exports. Null where there
    // is none, after attach, and for ordinals on other systems.
    void *symbol(const char *name) const;
    void *symbol_by_ordinal(unsigned ordinal) const;
    // The selector of slot 1..14, or null for an empty slot or another number.
    transform_selector selector(int slot) const;
    // Asks the selector of `slot` for a conversion from `src` to `dst`; the
    // result's fn is null when the slot is empty or the selector refuses.
    prepared_transform prepare(int slot, const img_type &dst, const img_type &src) const;

private:
    status load_file(const std::string &path);
    status load_variant(const std::string &avx1_path, const cpu_support &cpu, const std::string &forced);
    void unload();
    void *handle_ = nullptr;
    bool loaded_ = false;
    korvan_get_function_address_fn get_address_ = nullptr;
    func_list list_{};
    std::string path_;
    korvan_host::variant variant_ = korvan_host::variant::avx1;
};

// Runs frames on `threads` threads: the calling thread and threads - 1
// workers, started once by the constructor and reused for every frame. One
// frame at a time: calls from several threads at once wait for each other.
// The module must outlive the runner.
class runner {
public:
    // threads 0: one per CPU the process may run on (hardware_threads()).
    // A request above thread_limit() is cut to it. Where the system starts
    // fewer workers than asked (a limit on processes or memory), the runner
    // runs on those it has; threads() tells how many that is.
    explicit runner(const module &m, unsigned threads = 0);
    ~runner();
    runner(const runner &) = delete;
    runner &operator=(const runner &) = delete;

    unsigned threads() const;
    // Stripes per frame; 0 (the default) gives four per thread on more than
    // one thread, so that the threads that wake first or are not interrupted
    // by other programs take over the share of those that are, and one on a
    // single thread. Frames too short for that many stripes get fewer. May
    // be changed while other threads run frames: a frame uses the value it
    // read when it began.
    void set_stripes(unsigned stripes) { stripes_.store(stripes, std::memory_order_relaxed); }
    unsigned stripes() const { return stripes_.load(std::memory_order_relaxed); }
    // The stripes a frame is cut into before its height limits them.
    unsigned stripes_per_frame() const {
        const unsigned s = stripes();
        return s ? s : threads() > 1 ? 4 * threads() : 1;
    }

    // One call per slot, with that slot's parameters. The destination and
    // source image types (buffer.type) are what the selector is asked.
    status demosaic_hq(const img_buffer &dst, const img_buffer &src, const color_params &params);
    status demosaic_fast(const img_buffer &dst, const img_buffer &src,
                         const fast_demosaic_params &params);
    status plane_filter(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level,
                        int32_t denoise_strength);
    status yuv_to_rgb(const img_buffer &dst, const img_buffer &src);

    // The same with a transform prepared beforehand (module::prepare): the
    // selector is not asked again. A transform of another slot, or buffers
    // of other types or sizes than it was prepared for, are refused with
    // wrong_transform; a refused preparation with pair_refused. The buffers
    // are checked as above.
    status demosaic_hq(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                       const color_params &params);
    status demosaic_fast(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                         const fast_demosaic_params &params);
    status plane_filter(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                        int32_t sharpen_level, int32_t denoise_strength);
    status yuv_to_rgb(const prepared_transform &t, const img_buffer &dst, const img_buffer &src);

    // Where the stripes of a frame of `height` rows begin for a slot: stripe
    // k covers rows bounds[k] .. bounds[k+1]-1; bounds[0] = 0 and the last
    // entry is height. At most `wanted` stripes, at least one.
    static std::vector<int32_t> plan_stripes(int slot, int32_t height, unsigned wanted);

private:
    struct pool;
    template <typename Call>
    status run(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src, Call call);
    template <typename Call>
    status run_checked(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src,
                       Call call);

    const module &module_;
    std::atomic<unsigned> stripes_{0};
    std::unique_ptr<pool> pool_;
};

// A colour record that changes nothing: no colour matrix, contrast,
// brightness and hue 0, saturation and the three gains 1.
color_params neutral_color_params();

// Buffer descriptors of a whole frame (flags 0) from where its rows lie:
// one plane ("BGR4", "Y800", Bayer raw, ...) or three ("YU8p", "YUGp").
// Sources may be given as const memory: the module never writes them.
img_buffer make_buffer(uint32_t fourcc, int32_t width, int32_t height, const void *data, int32_t pitch);
img_buffer make_buffer(uint32_t fourcc, int32_t width, int32_t height, const void *y, int32_t y_pitch,
                       const void *u, int32_t u_pitch, const void *v, int32_t v_pitch);

// Number of CPUs this process may run on: its CPU affinity (what
// `taskset` or a container leaves it), or every CPU the system reports
// where the system keeps no affinity. At least 1.
unsigned hardware_threads();

// The most threads a runner starts: four per CPU the process may run on.
unsigned thread_limit();

}  // namespace korvan_host
