// Whole pipelines on pre-made frames: videotestsrc ! rgb2bayer makes four
// 8-bit RGGB frames once; appsrc feeds them, in turn, from its queue
// through bayer2rgb or korvandemosaic into a fakesink, so the source is not
// what is timed. Beside them, the same conversions called directly through
// the host runner on the same frames. "sink_pool" rows: the sink offers a
// video buffer pool, as display sinks do; "no_sink_pool" rows: it offers
// none, as fakesink and appsink do, and each element allocates as it does
// by itself. "camera" rows: korvancamera beside the three elements chained
// and beside bayer2rgb ! videoconvert (see camera_round).
//
//   gst_pipeline_bench [--benchmark_filter=...]
// A row per method, thread count, size and sink; the highest thread count
// is every CPU of the process's affinity.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/korvan_host.h"

namespace {

constexpr int batch = 8;

struct frame_set {
    GstCaps *caps = nullptr;
    std::vector<GstBuffer *> buffers;
    int width = 0, height = 0;
};

const frame_set &frames_of(int width, int height) {
    static std::map<std::pair<int, int>, frame_set> cache;
    frame_set &f = cache[{width, height}];
    if (!f.buffers.empty()) return f;
    f.width = width;
    f.height = height;
    const std::string launch = "videotestsrc num-buffers=4 pattern=smpte ! video/x-raw,width=" +
                               std::to_string(width) + ",height=" + std::to_string(height) +
                               " ! rgb2bayer ! video/x-bayer,format=rggb ! appsink name=out sync=false";
    GstElement *p = gst_parse_launch(launch.c_str(), nullptr);
    GstAppSink *sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
    gst_element_set_state(p, GST_STATE_PLAYING);
    while (GstSample *s = gst_app_sink_pull_sample(sink)) {
        if (!f.caps) f.caps = gst_caps_ref(gst_sample_get_caps(s));
        f.buffers.push_back(gst_buffer_ref(gst_sample_get_buffer(s)));
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    return f;
}

// The sink's pad answers allocation queries with a video buffer pool.
GstPadProbeReturn offer_pool(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *q = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(q) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(q, &caps, nullptr);
    GstVideoInfo vi;
    if (!caps || !gst_video_info_from_caps(&vi, caps)) return GST_PAD_PROBE_OK;
    GstBufferPool *pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&vi)), 2, 0);
    gst_buffer_pool_set_config(pool, config);
    gst_query_add_allocation_pool(q, pool, guint(GST_VIDEO_INFO_SIZE(&vi)), 2, 0);
    gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

class pipeline {
public:
    // offer_pool: the sink offers a video buffer pool, as display sinks do;
    // otherwise it offers none, as fakesink and appsink do.
    pipeline(const std::string &element, const frame_set &frames, bool offer) : frames_(frames) {
        const std::string launch = "appsrc name=src format=time max-bytes=0 ! " + element +
                                   " ! video/x-raw,format=BGRx ! fakesink name=sink sync=false signal-handoffs=true";
        GError *error = nullptr;
        p_ = gst_parse_launch(launch.c_str(), &error);
        if (!p_) {
            fprintf(stderr, "%s: %s\n", launch.c_str(), error ? error->message : "?");
            abort();
        }
        src_ = gst_bin_get_by_name(GST_BIN(p_), "src");
        gst_app_src_set_caps(GST_APP_SRC(src_), frames.caps);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(p_), "sink");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        if (offer) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, offer_pool, nullptr, nullptr);
        gst_object_unref(pad);
        g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer self) {
                             static_cast<pipeline *>(self)->arrived();
                         }),
                         this);
        gst_object_unref(sink);
        gst_element_set_state(p_, GST_STATE_PLAYING);
    }
    ~pipeline() {
        gst_app_src_end_of_stream(GST_APP_SRC(src_));
        gst_element_set_state(p_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(p_);
    }
    // Feeds n frames and waits until the sink has them all.
    bool run(int n) {
        const long target = pushed_ + n;
        for (int k = 0; k < n; ++k, ++pushed_)
            gst_app_src_push_buffer(GST_APP_SRC(src_),
                                    gst_buffer_ref(frames_.buffers[size_t(pushed_) % frames_.buffers.size()]));
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= target; });
    }

private:
    void arrived() {
        std::lock_guard<std::mutex> lock(m_);
        ++arrived_;
        cv_.notify_all();
    }
    const frame_set &frames_;
    GstElement *p_ = nullptr, *src_ = nullptr;
    long pushed_ = 0, arrived_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

const korvan_host::module &bench_module() {
    static korvan_host::module m;
    if (!m.loaded()) {
        const korvan_host::status s = m.load_best_variant(KORVAN_MODULE_FILE);
        if (!s.ok()) {
            fprintf(stderr, "%s\n", s.message().c_str());
            abort();
        }
        fprintf(stderr, "module variant: %s\n", korvan_host::variant_name(m.loaded_variant()));
    }
    return m;
}

// The element's conversion called directly: the same runner, frames and
// destination layout, no pipeline. The destinations alternate between two
// frames, as a pipeline's pool hands them out.
class direct_calls {
public:
    direct_calls(bool fast, unsigned threads, const frame_set &frames)
        : fast_(fast), frames_(frames), runner_(bench_module(), threads),
          frame_bytes_(size_t(frames.width) * size_t(frames.height) * 4), out_(2 * frame_bytes_ + 64) {
        const img_type src{KORVAN_FOURCC_RGGB, frames.width, frames.height, 0};
        const img_type dst{KORVAN_FOURCC_BGR4, frames.width, frames.height, 0};
        t_ = bench_module().prepare(fast ? korvan_slot_demosaic_fast : korvan_slot_demosaic_hq, dst, src);
        dst_data_ = out_.data() + (64 - reinterpret_cast<uintptr_t>(out_.data()) % 64) % 64;
        cp_.saturation = cp_.gain_r = cp_.gain_g = cp_.gain_b = 1;
        maps_.resize(frames.buffers.size());
        for (size_t k = 0; k < maps_.size(); ++k) gst_buffer_map(frames.buffers[k], &maps_[k], GST_MAP_READ);
    }
    ~direct_calls() {
        for (size_t k = 0; k < maps_.size(); ++k) gst_buffer_unmap(frames_.buffers[k], &maps_[k]);
    }
    bool run(int n) {
        for (int k = 0; k < n; ++k, ++next_) {
            img_buffer src{}, dst{};
            src.type = t_.src;
            src.planes[0] = {maps_[next_ % maps_.size()].data, GST_ROUND_UP_4(frames_.width)};
            dst.type = t_.dst;
            dst.planes[0] = {dst_data_ + (next_ % 2) * frame_bytes_, frames_.width * 4};
            const korvan_host::status s =
                fast_ ? runner_.demosaic_fast(t_, dst, src, fp_) : runner_.demosaic_hq(t_, dst, src, cp_);
            if (!s.ok()) return false;
        }
        return true;
    }

private:
    bool fast_;
    const frame_set &frames_;
    korvan_host::runner runner_;
    korvan_host::prepared_transform t_;
    size_t frame_bytes_;
    std::vector<uint8_t> out_;
    uint8_t *dst_data_ = nullptr;
    color_params cp_{};
    fast_demosaic_params fp_{};
    std::vector<GstMapInfo> maps_;
    size_t next_ = 0;
};

// One round per iteration: a batch through bayer2rgb, the same through the
// element, the same through direct calls, timed one after the other so that
// the three see the same machine. Counters: the median over the rounds of
// each one's time per frame and of the ratios within a round.
void bench_round(benchmark::State &state, bool fast, unsigned threads, int width, int height, bool pool) {
    const frame_set &frames = frames_of(width, height);
    pipeline peer("bayer2rgb", frames, pool);
    pipeline element(std::string("korvandemosaic method=") + (fast ? "fast" : "hq") + " threads=" +
                         std::to_string(threads),
                     frames, pool);
    direct_calls direct(fast, threads, frames);
    if (!peer.run(2) || !element.run(2) || !direct.run(2)) {
        state.SkipWithError("a pipeline produced nothing");
        return;
    }
    std::vector<double> peer_ms, element_ms, direct_ms, speedup, overhead;
    for (auto _ : state) {
        double t[3];
        for (int k = 0; k < 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = k == 0 ? peer.run(batch) : k == 1 ? element.run(batch) : direct.run(batch);
            if (!ok) {
                state.SkipWithError("a pipeline stopped");
                return;
            }
            t[k] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / batch;
        }
        peer_ms.push_back(t[0]);
        element_ms.push_back(t[1]);
        direct_ms.push_back(t[2]);
        speedup.push_back(t[0] / t[1]);
        overhead.push_back(t[1] / t[2]);
    }
    state.counters["bayer2rgb_ms"] = median(peer_ms);
    state.counters["element_ms"] = median(element_ms);
    state.counters["direct_ms"] = median(direct_ms);
    state.counters["x_bayer2rgb"] = median(speedup);
    state.counters["element_per_direct"] = median(overhead);
}

// The camera element against the same work in three elements and against
// bayer2rgb ! videoconvert, into a sink that offers a pool: each round a
// batch through each of them, one after the other. The chain and the camera
// element denoise and sharpen; "camera" has neutral levels and no curve (the
// chain's work), "camera_full" a black level, white-balance gains and the
// sRGB curve besides. Counters: medians of the time per frame and of the
// camera element's time over the chain's within a round.
void camera_round(benchmark::State &state, unsigned threads, int width, int height) {
    const frame_set &frames = frames_of(width, height);
    const std::string t = " threads=" + std::to_string(threads);
    const std::string filter = " sharpen=5 denoise=8";
    pipeline peer("bayer2rgb ! videoconvert", frames, true);
    pipeline chain("korvandemosaic" + t + " ! video/x-raw,format=Y444 ! korvanplanefilter" + t + filter +
                       " ! korvanyuvtorgb" + t,
                   frames, true);
    pipeline camera("korvancamera srgb=false" + t + filter, frames, true);
    pipeline full("korvancamera black-level=16 gain-r=1.8 gain-b=1.5" + t + filter, frames, true);
    pipeline *all[] = {&peer, &chain, &camera, &full};
    for (pipeline *p : all)
        if (!p->run(2)) {
            state.SkipWithError("a pipeline produced nothing");
            return;
        }
    std::vector<double> ms[4], camera_per_chain, full_per_chain;
    for (auto _ : state) {
        double t_ms[4];
        for (int k = 0; k < 4; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if (!all[k]->run(batch)) {
                state.SkipWithError("a pipeline stopped");
                return;
            }
            t_ms[k] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / batch;
            ms[k].push_back(t_ms[k]);
        }
        camera_per_chain.push_back(t_ms[2] / t_ms[1]);
        full_per_chain.push_back(t_ms[3] / t_ms[1]);
    }
    state.counters["bayer2rgb_videoconvert_ms"] = median(ms[0]);
    state.counters["chain_ms"] = median(ms[1]);
    state.counters["camera_ms"] = median(ms[2]);
    state.counters["camera_full_ms"] = median(ms[3]);
    state.counters["camera_per_chain"] = median(camera_per_chain);
    state.counters["camera_full_per_chain"] = median(full_per_chain);
}

void register_all() {
    const unsigned all = korvan_host::hardware_threads();
    const std::pair<int, int> sizes[] = {{4096, 3072}, {1920, 1080}};
    for (bool pool : {true, false})
    for (const auto &size : sizes)
        for (const char *method : {"fast", "hq"})
            for (unsigned threads : {1u, all}) {
                const int w = size.first, h = size.second;
                const bool fast = method[0] == 'f';
                const std::string name = std::string(method) + "/threads:" + std::to_string(threads) + "/" +
                                         std::to_string(w) + "x" + std::to_string(h) + (pool ? "/sink_pool" : "/no_sink_pool");
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) { bench_round(s, fast, threads, w, h, pool); })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
    for (const auto &size : sizes)
        for (unsigned threads : {1u, 4u, all}) {
            const int w = size.first, h = size.second;
            const std::string name = "camera/threads:" + std::to_string(threads) + "/" + std::to_string(w) + "x" +
                                     std::to_string(h) + "/sink_pool";
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) { camera_round(s, threads, w, h); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char **argv) {
    setenv("GST_PLUGIN_PATH", KORVAN_PLUGIN_DIR, 0);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
