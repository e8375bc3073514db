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
#include <functional>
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

// Where a host finds the module: one order for every front end (the
// program, the camera library, the Python package, the GStreamer elements).
//  1. `given`, when not empty: a path the host was handed (a program's
//     option, an element's property, use_module());
//  2. the environment variable KORVAN_MODULE, when set and not empty;
//  3. the installed module: module_file_name() in the folder `installed`,
//     relative to the folder of the file that holds `anchor`;
//  4. the build tree: module_file_name() in `build_tree`, relative to the
//     same folder.
// Of 3 and 4 the first whose file exists is taken, the first one named
// when neither exists (so that a message names where the module belongs).
// `anchor` is an address in the program or shared library that looks (a
// function of its own); null stands for the running program. An empty
// folder in 3 or 4 skips that place; "." is the anchor's own folder.
struct module_search {
    std::string given;
    const void *anchor = nullptr;
    std::string installed;
    std::string build_tree = ".";
    // The variant to load ("avx1", "avx2", "avx512"), as a program option
    // forces it; "" leaves the choice to KORVAN_VARIANT and the processor.
    std::string variant;
};
// The file name of the baseline module: korvan_img_filter_dll_avx1.so (.dll
// on Windows; korvan_img_filter_dll_neon.so on AArch64). Its siblings hold
// the other variants.
std::string module_file_name();
// The path of the module by the order above.
std::string locate_module(const module_search &where);
// The folder of the file (program or shared library) that holds `address`,
// the running program's for null; "" where the system does not tell.
std::string folder_of_code(const void *address);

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
    // on Windows. The file's variant is the one its name says (avx1 for
    // any other name); one this processor cannot run is refused with
    // variant_refused before the file is opened, so that no call can reach
    // an instruction the processor lacks. The second form takes the
    // processor's support as given instead of detected.
    status load(const std::string &path);
    status load(const std::string &path, const cpu_support &cpu);

    // Loads the fastest variant of the module that this processor and its
    // operating system can run, from the folder of `avx1_path` (the AVX
    // module, korvan_img_filter_dll_avx1.so or .dll): avx512, then avx2,
    // then avx1; a variant whose file is absent is skipped. The environment
    // variable KORVAN_VARIANT (avx1, avx2 or avx512) forces one variant: one
    // this processor cannot run, or an unknown name, is refused with
    // variant_refused and nothing is loaded. A path that names another
    // variant (korvan_img_filter_dll_avx512.so) asks for that one: it is
    // loaded as load() loads it, refused where the processor cannot run it.
    // A file not named as a variant is loaded as it is, taken as the AVX
    // variant. The baseline needs AVX too: on a processor without it
    // nothing is loaded.
    status load_best_variant(const std::string &avx1_path);
    // The same with the processor's support and the forced variant given
    // ("" for none) instead of detected and read from the environment.
    status load_best_variant(const std::string &avx1_path, const cpu_support &cpu, const std::string &forced);

    // Loads the module that locate_module(where) finds, the fastest variant
    // this processor runs as load_best_variant chooses it (where.variant,
    // when given, in place of KORVAN_VARIANT).
    status load_found(const module_search &where);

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
    status load_file(const std::string &path, const cpu_support &cpu);
    status load_variant(const std::string &avx1_path, const cpu_support &cpu, const std::string &forced);
    void unload();
    void *handle_ = nullptr;
    bool loaded_ = false;
    korvan_get_function_address_fn get_address_ = nullptr;
    func_list list_{};
    std::string path_;
    korvan_host::variant variant_ = korvan_host::variant::avx1;
};

// A pass over each stripe of a frame right after the module has written
// it, on the thread that ran the stripe, while its rows are still in that
// core's cache: reordering channels, narrowing 16-bit four-channel pixels
// to three, a colour step. A pass after the whole frame would read every
// row back from memory.
class stripe_sink {
public:
    // Where the module writes each stripe:
    //  - in_place: into the destination frame; the pass then works on
    //    those rows where they are;
    //  - scratch: into rows of the runner's own, one set per thread, in the
    //    destination's format, width and the stripe's rows; the pass moves
    //    them to wherever they belong. The destination buffer's planes are
    //    then neither read nor checked (they may be null): only its type
    //    counts. The scratch rows lie 8 bytes off a 16-byte boundary, so
    //    the module writes them with ordinary stores, which leave them in
    //    the cache. A pass may read 32 bytes past the end of any row.
    enum class rows { in_place, scratch };
    explicit stripe_sink(rows where) : where_(where) {}
    rows where() const { return where_; }

    // Called once per stripe, right after the module's call on it:
    // `written` is the stripe as the module wrote it (the destination's type
    // with the stripe's height, its planes at the stripe's first row, flags
    // 0), `first_row` the stripe's first row in the frame. Calls for
    // different stripes run at the same time on different threads. Must not
    // throw.
    virtual void stripe_written(const img_buffer &written, int32_t first_row) const = 0;

    // Rows the pass reads beyond its stripe (a neighbourhood of its own,
    // such as a median's), rows::scratch only. With m > 0 the module writes
    // each stripe with up to m rows more above and below it inside the
    // frame (m rounded up to an even count for Bayer sources), and the
    // runner calls stripe_written_with_margins instead: `written` holds
    // frame rows written_first onwards, the stripe's own rows are first_row
    // .. first_row + rows - 1. Stripes then hold at least 16 m rows, so the
    // margins add little.
    virtual int32_t margin_rows() const { return 0; }
    virtual void stripe_written_with_margins(const img_buffer &written, int32_t written_first, int32_t first_row,
                                             int32_t rows) const {
        (void)written, (void)written_first, (void)first_row, (void)rows;
    }

protected:
    ~stripe_sink() = default;

private:
    rows where_;
};

// The pass behind outputs in another channel order or with fewer channels
// than the module writes: packed colour rows ("BGR3", "BGR4": bytes B, G, R
// and a fourth; "RGB6": 16-bit B, G, R, 65535) moved from the runner's
// scratch rows into the caller's frame, red first where asked and with the
// fourth sample of each pixel dropped where asked. Use it with
// rows::scratch; the destination buffer of the call gives the module's
// format and the frame's size.
//
// Given the module's format, the sink chooses where the module writes:
// 24-bit rows ("BGR3") that only change order are written into the
// caller's frame itself (the module stores them through the cache) and
// put in order there (rows::in_place; the destination buffer of the call
// is then the caller's frame, checked as without a sink); the others go
// through scratch rows.
class packed_rows_sink final : public stripe_sink {
public:
    // `data`: row 0 of the caller's frame, `pitch` bytes from row to row.
    packed_rows_sink(void *data, int64_t pitch, bool red_first, bool three_channels)
        : stripe_sink(rows::scratch), data_(static_cast<uint8_t *>(data)), pitch_(pitch), red_first_(red_first),
          three_(three_channels) {}
    packed_rows_sink(uint32_t module_fourcc, void *data, int64_t pitch, bool red_first, bool three_channels)
        : stripe_sink(module_fourcc == KORVAN_FOURCC_BGR3 && red_first ? rows::in_place : rows::scratch),
          data_(static_cast<uint8_t *>(data)), pitch_(pitch), red_first_(red_first), three_(three_channels) {}
    void stripe_written(const img_buffer &written, int32_t first_row) const override;

private:
    uint8_t *data_;
    int64_t pitch_;
    bool red_first_, three_;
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
    // The module the runner runs.
    const korvan_host::module &loaded_module() const { return module_; }
    // The threads a frame runs on, at most threads(); 0 (the default) for
    // all of them. A runner with more threads than a call wants serves it
    // as a smaller one would: the bytes are the same on any number. May be
    // changed while other threads run frames, as set_stripes.
    void use_threads(unsigned threads) { use_threads_.store(threads, std::memory_order_relaxed); }
    unsigned active_threads() const {
        const unsigned t = use_threads_.load(std::memory_order_relaxed), all = threads();
        return t == 0 || t > all ? all : t;
    }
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
        return s ? s : active_threads() > 1 ? 4 * active_threads() : 1;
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

    // The same with a pass over every stripe (stripe_sink). Frames are then
    // cut finer, into stripes whose output takes about sink_stripe_bytes,
    // so that a stripe and the pass over it stay in one core's cache; the
    // bytes the module writes are the same whatever the cut. A frame runs
    // through one sink at a time per runner.
    static constexpr int64_t sink_stripe_bytes = 256 << 10;
    status demosaic_hq(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                       const color_params &params, const stripe_sink &sink);
    status demosaic_fast(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                         const fast_demosaic_params &params, const stripe_sink &sink);
    status plane_filter(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                        int32_t sharpen_level, int32_t denoise_strength, const stripe_sink &sink);
    status yuv_to_rgb(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                      const stripe_sink &sink);

    // Row work of the host's own around the module's (tables applied to a
    // mosaic, sums over it, pictures turned, samples prepared for a module
    // call) on the runner's threads: body(first, end) once per chunk of rows
    // [0, rows), chunks starting on multiples of `step` with chunk_rows rows
    // (rounded up to a multiple of step), the last one taking what is left;
    // chunk_rows 0 cuts as many chunks as a module call cuts stripes. The one call of this
    // library that lets an exception through: what body throws is rethrown
    // here after the chunks in progress have finished; chunks not yet
    // begun are skipped.
    void for_rows(int32_t rows, int32_t step, int32_t chunk_rows,
                  const std::function<void(int32_t first, int32_t end)> &body);

    // Where the stripes of a frame of `height` rows begin for a slot: stripe
    // k covers rows bounds[k] .. bounds[k+1]-1; bounds[0] = 0 and the last
    // entry is height. At most `wanted` stripes, at least one.
    static std::vector<int32_t> plan_stripes(int slot, int32_t height, unsigned wanted);

private:
    struct pool;
    struct scratch;
    template <typename Call>
    status run(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src,
               const stripe_sink *sink, Call call);
    template <typename Call>
    status run_checked(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src,
                       const stripe_sink *sink, Call call);

    const module &module_;
    std::atomic<unsigned> stripes_{0};
    std::atomic<unsigned> use_threads_{0};
    std::unique_ptr<pool> pool_;
    std::unique_ptr<scratch> scratch_;
};

// Runners kept for a host that runs frames with various thread counts from
// several threads at once (a Python process, a pipeline of elements): a
// caller borrows a runner for as long as it runs frames and gives it back.
// A runner is borrowed by one caller at a time. An idle runner of at least
// the wanted threads serves a call (the smallest such, limited to the
// count wanted with use_threads), so counts that come and go reuse the
// same threads instead of starting new ones; a new runner starts only when
// no idle one is large enough. Idle runners are kept while they hold no
// more than idle_thread_limit threads together, the least recently used
// going first (the one given back last always stays), so no host is left
// with idle threads beyond that. After fork() the child leaves the
// parent's runners alone (their threads do not exist there) and starts its
// own. Thread-safe; the module must outlive the cache, and every lease
// must end before it.
class runner_cache {
public:
    // idle_threads 0: two per CPU the process may run on.
    explicit runner_cache(const module &m, unsigned idle_threads = 0);
    ~runner_cache();
    runner_cache(const runner_cache &) = delete;
    runner_cache &operator=(const runner_cache &) = delete;

    class lease {
    public:
        lease() = default;
        lease(lease &&other) noexcept;
        lease &operator=(lease &&other) noexcept;
        ~lease();
        // Null when the system refused memory for a runner.
        explicit operator bool() const { return runner_ != nullptr; }
        korvan_host::runner &operator*() const { return *runner_; }
        korvan_host::runner *operator->() const { return runner_; }

    private:
        friend class runner_cache;
        struct entry;
        lease(runner_cache *cache, entry *e);
        runner_cache *cache_ = nullptr;
        entry *entry_ = nullptr;
        korvan_host::runner *runner_ = nullptr;
    };

    // A runner for frames on `threads` threads (0: hardware_threads(); cut
    // to thread_limit()). Never throws; an empty lease without memory.
    lease borrow(unsigned threads);

    // Threads of the idle runners, and how many there are.
    unsigned idle_threads() const;
    unsigned idle_runners() const;
    unsigned idle_thread_limit() const { return idle_limit_; }

private:
    struct state;
    void give_back(lease::entry *e) noexcept;
    const module &module_;
    unsigned idle_limit_;
    std::unique_ptr<state> state_;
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

// runner::for_rows on `threads` threads (0: hardware_threads()) for hosts
// that run no module: the threads come from a cache the library keeps for
// such work, so no call starts threads of its own.
void for_rows(unsigned threads, int32_t rows, int32_t step, int32_t chunk_rows,
              const std::function<void(int32_t first, int32_t end)> &body);

// Number of CPUs this process may run on: its CPU affinity (what
// `taskset` or a container leaves it), or every CPU the system reports
// where the system keeps no affinity. At least 1.
unsigned hardware_threads();

// The most threads a runner starts: four per CPU the process may run on.
unsigned thread_limit();

}  // namespace korvan_host
