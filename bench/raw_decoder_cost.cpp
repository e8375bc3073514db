// What decoding camera raw files in the raw decoder process costs beside
// decoding them in the program: a batch of small DNGs written here, read
// (open and decode) and developed both ways, in alternating rounds so that
// both see the same machine; medians of the rounds.
//   raw_decoder_cost [FILES] [WIDTH] [HEIGHT] [ROUNDS] [THREADS]
//   (default 100 files of 640x480, 7 rounds, 1 thread; 0 threads: one per CPU)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/raw/camera_raw.h"
#include "camera/raw/develop.h"
#include "camera/raw/tests/dng_writer.h"
#include "host/korvan_host.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Takes its own copy because sorting reorders it. v must hold at least one value. An even count
// gives the upper of the two middle values, not their mean: 4 values yield v[2], the third
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds to open and decode every file, or to develop every file.
double read_all(const std::vector<std::string> &files, const korvan_camera::io_options &io) {
    const auto start = clock_type::now();
    for (const std::string &f : files) {
        // The file object lives for one pass of the loop, so destroying it is part of the measured
        // time too.
        korvan_camera::raw_file file = korvan_camera::raw_file::open(f, io);
        file.decode();
    }
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Opens each file afresh instead of reusing what read_all decoded, so the time covers the whole
// path from file to picture.
double develop_all(const std::vector<std::string> &files, const korvan_camera::io_options &io,
                   const korvan_camera::develop_options &o, const korvan_host::module &module) {
    const auto start = clock_type::now();
    for (const std::string &f : files) {
        korvan_camera::raw_file file = korvan_camera::raw_file::open(f, io);
        const korvan_camera::image picture = korvan_camera::develop_raw(file, o, module);
        // Uses the result and stops the program on an empty picture, which would otherwise count
        // as a very quick develop.
        if (picture.width == 0) abort();
    }
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    const int count = argc > 1 ? atoi(argv[1]) : 100;
    const int width = argc > 2 ? atoi(argv[2]) : 640, height = argc > 3 ? atoi(argv[3]) : 480;
    const int rounds = argc > 4 ? atoi(argv[4]) : 7;
    const unsigned threads = argc > 5 ? unsigned(atoi(argv[5])) : 1;
    // Loaded once before the rounds, so loading stays out of every timing.
    korvan_host::module module;
    const korvan_host::status loaded = module.load_best_variant(KORVAN_MODULE_FILE);
    if (!loaded) {
        fprintf(stderr, "raw_decoder_cost: %s\n", loaded.message().c_str());
        return 1;
    }
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/korvan-raw-cost-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    korvan_camera_test::dng_picture p;
    p.width = width;
    p.height = height;
    p.white = 4095;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        p.samples.assign(size_t(width) * size_t(height), 0);
        // The multiplier is odd, so any 4096 consecutive samples take each value from 0 to 4095
        // once, in scattered order and within the white level. In file 0 samples 0, 1 and 2 are 0,
        // 2481 and 866; file i adds i modulo 4096, so neighbouring files differ.
        for (size_t k = 0; k < p.samples.size(); ++k) p.samples[k] = uint16_t((k * 2654435761u + unsigned(i)) % 4096);
        files.push_back(std::string(folder) + "/f" + std::to_string(i) + ".dng");
        korvan_camera_test::write_dng(files.back(), p);
    }
    korvan_camera::io_options isolated, local;
    local.decode_raw_in_process = true;
    korvan_camera::develop_options o;
    o.threads = threads;
    std::vector<double> read_isolated, read_local, develop_isolated, develop_local;
    for (int r = 0; r < rounds; ++r) {
        // Even rounds run the decoder process first, odd rounds the in-process way. In round 1
        // isolated_first is false, so k = 0 gives iso false and k = 1 gives iso true.
        const bool isolated_first = r % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool iso = (k == 0) == isolated_first;
            (iso ? read_isolated : read_local).push_back(read_all(files, iso ? isolated : local));
        }
        for (int k = 0; k < 2; ++k) {
            const bool iso = (k == 0) == isolated_first;
            (iso ? develop_isolated : develop_local).push_back(develop_all(files, iso ? isolated : local, o, module));
        }
    }
    std::filesystem::remove_all(folder);
    // A double, to turn batch totals into per-file figures: 0.5 s over 100 files prints as 5 ms.
    const double n = count;
    const std::string thread_text = threads == 0 ? "one thread per CPU" : std::to_string(threads) + " thread(s)";
    printf("raw_decoder_cost: %d DNGs of %dx%d (16-bit samples, uncompressed), %d rounds, medians; "
           "module variant %s, %s\n",
           count, width, height, rounds, korvan_host::variant_name(module.loaded_variant()), thread_text.c_str());
    // The added cost is the difference of the two medians, not the median of per-round
    // differences.
    printf("  open + decode, per file: decoder process %.3f ms, in process %.3f ms, added %.3f ms\n",
           1e3 * median(read_isolated) / n, 1e3 * median(read_local) / n,
           1e3 * (median(read_isolated) - median(read_local)) / n);
    // Totals for the whole batch, not per file; a ratio above 1 means the decoder process was
    // slower.
    printf("  develop batch: decoder process %.3f s, in process %.3f s, ratio %.3f\n", median(develop_isolated),
           median(develop_local), median(develop_isolated) / median(develop_local));
    return 0;
}
