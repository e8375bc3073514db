// What a pass over each stripe costs beside the module's work: a 4096x3072
// frame on one thread, the module's own output (no pass) against the
// same frame with the packed-rows pass per stripe (red first, or 16-bit
// pixels narrowed to three), and against the same pass over the whole
// frame afterwards. The module is the fastest variant the processor runs
// (KORVAN_VARIANT forces one).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "host/korvan_host.h"

namespace {

constexpr int32_t width = 4096, height = 3072;

// The load runs once, on the first call, which comes from the first benchmark that runs. A failed
// load ends the process with status 1, so no caller gets back a module that did not load.
const korvan_host::module &the_module() {
    static korvan_host::module m = [] {
        korvan_host::module mod;
        const korvan_host::status s = mod.load_best_variant(KORVAN_MODULE_FILE);
        if (!s) {
            fprintf(stderr, "%s\n", s.message().c_str());
            exit(1);
        }
        fprintf(stderr, "module variant %s\n", korvan_host::variant_name(mod.loaded_variant()));
        return mod;
    }();
    return m;
}

struct frame_case {
    int slot;
    uint32_t src, dst;
    int src_bytes, dst_bytes;  // per pixel and plane
    int src_planes;
    bool red_first, three;
};

// The order is tied to the names array in register_all, which is read with the same index: a case
// added or moved here needs the same change there.
const frame_case cases[] = {
    {korvan_slot_demosaic_fast, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR3, 1, 3, 1, true, false},
    {korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR3, 1, 3, 3, true, false},
    {korvan_slot_demosaic_hq, KORVAN_FOURCC_RG16, KORVAN_FOURCC_RGB6, 2, 8, 1, false, true},
};

// A pass that does nothing: what the stripes into scratch rows cost alone.
struct empty_pass final : korvan_host::stripe_sink {
    empty_pass() : stripe_sink(rows::scratch) {}
    void stripe_written(const img_buffer &, int32_t) const override {}
};

// none and whole_frame both call the runner without a sink; whole_frame then runs the pass itself.
// per_stripe and chosen differ only in which constructor built the sink.
enum class pass { none, empty, per_stripe, chosen, whole_frame };

void run(benchmark::State &state, const frame_case &c, pass how) {
    korvan_host::runner r(the_module(), 1);
    std::vector<uint8_t> src(size_t(width) * height * size_t(c.src_bytes) * size_t(c.src_planes));
    // The byte is bits 13 to 20 of the product, so the fill is the same in every run and repeats
    // after 2^21 bytes. For example, i = 1 gives 187 and i = 2 gives 119.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 13);
    const int32_t sp = width * c.src_bytes;
    const size_t plane = size_t(sp) * height;
    // Three-plane sources lie back to back in the one vector: for YU8P a plane is 4096 * 3072 =
    // 12582912 bytes, so the planes start at 0, 12582912 and 25165824.
    const img_buffer s = c.src_planes == 3
                             ? korvan_host::make_buffer(c.src, width, height, src.data(), sp, src.data() + plane, sp,
                                                        src.data() + 2 * plane, sp)
                             : korvan_host::make_buffer(c.src, width, height, src.data(), sp);
    // Multiplying first keeps the integer division exact: 8 bytes per pixel become 8 * 3 / 4 = 6,
    // while 3 / 4 alone would be 0.
    const int out_bytes = c.three ? c.dst_bytes * 3 / 4 : c.dst_bytes;
    std::vector<uint8_t> module_out(size_t(width) * height * size_t(c.dst_bytes));
    std::vector<uint8_t> out(size_t(width) * height * size_t(out_bytes));
    const img_buffer d = korvan_host::make_buffer(c.dst, width, height, module_out.data(), width * c.dst_bytes);
    // Prepared once, outside the timed loop, so the figures hold only the conversion and the pass.
    const korvan_host::prepared_transform t = the_module().prepare(c.slot, d.type, s.type);
    const korvan_host::packed_rows_sink sink(out.data(), int64_t(width) * out_bytes, c.red_first, c.three);
    // The sink's own choice of where the module writes ("BGR3" red first:
    // in the caller's frame, put in order there).
    const bool in_frame = c.dst == KORVAN_FOURCC_BGR3 && c.red_first;
    // For the two BGR3 cases this is the same memory as d, with the same pitch of 4096 * 3 = 12288
    // bytes. The RG16 case writes to out with 4096 * 6 = 24576 bytes per row.
    const korvan_host::packed_rows_sink chosen(c.dst, in_frame ? module_out.data() : out.data(),
                                               int64_t(width) * (in_frame ? c.dst_bytes : out_bytes), c.red_first,
                                               c.three);
    const color_params colour = korvan_host::neutral_color_params();
    const fast_demosaic_params fast{};
    // A null sink selects the overload without one, so the baseline goes through no sink at all.
    auto call = [&](const korvan_host::stripe_sink *k) {
        switch (c.slot) {
            case korvan_slot_demosaic_fast: return k ? r.demosaic_fast(t, d, s, fast, *k) : r.demosaic_fast(t, d, s, fast);
            case korvan_slot_demosaic_hq: return k ? r.demosaic_hq(t, d, s, colour, *k) : r.demosaic_hq(t, d, s, colour);
            default: return k ? r.yuv_to_rgb(t, d, s, *k) : r.yuv_to_rgb(t, d, s);
        }
    };
    const empty_pass nothing;
    for (auto _ : state) {
        // The cast gives the conditional a common base pointer type; pointers to the two unrelated
        // sink classes would not compile together.
        const korvan_host::status st =
            call(how == pass::per_stripe ? &sink
                 : how == pass::chosen ? &chosen
                 : how == pass::empty  ? static_cast<const korvan_host::stripe_sink *>(&nothing)
                                       : nullptr);
        if (!st) state.SkipWithError(st.message().c_str());
        // The finished frame is handed over as one single stripe, still inside the timed loop, so
        // its time adds to that of the conversion.
        if (how == pass::whole_frame) sink.stripe_written(d, 0);
        benchmark::ClobberMemory();
    }
}

void register_all() {
    const char *names[] = {"fast_BA81_to_rgb24", "yuv_YU8p_to_rgb24", "hq_RG16_to_bgr48"};
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        // The lambdas copy this pointer and run after register_all has returned; it stays valid
        // because cases has static storage.
        const frame_case *c = &cases[k];
        benchmark::RegisterBenchmark((std::string(names[k]) + "/module_only").c_str(),
                                     [c](benchmark::State &s) { run(s, *c, pass::none); })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(names[k]) + "/empty_pass_per_stripe").c_str(),
                                     [c](benchmark::State &s) { run(s, *c, pass::empty); })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(names[k]) + "/pass_per_stripe").c_str(),
                                     [c](benchmark::State &s) { run(s, *c, pass::per_stripe); })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(names[k]) + "/pass_where_the_sink_chooses").c_str(),
                                     [c](benchmark::State &s) { run(s, *c, pass::chosen); })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(names[k]) + "/pass_after_frame").c_str(),
                                     [c](benchmark::State &s) { run(s, *c, pass::whole_frame); })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

// Registration has to come before the run, which only sees benchmarks already registered. The
// module is not loaded here, so a load failure shows only when the first benchmark starts.
int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
