// Writing a demosaic-sized result (4096x3072 8-bit RGB, the test chart) in
// each output format and PNG compression level, to /dev/null so that the
// encoding is what is measured. "png_adaptive_level3" is zlib level 3 with
// the sub and up filters chosen per row, the program's earlier setting,
// written with libpng directly as a reference.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdio.h>

#include <vector>

#include "camera/files/file_io.h"
#include "camera/frames/test_chart.h"
#include "camera/pictures/picture_io.h"

namespace {

using namespace korvan_camera;

const image &chart() {
    static const image picture = make_test_chart(4096, 3072, 8);
    return picture;
}

void write_format(benchmark::State &state, file_format format, int png_level) {
    io_options io;
    io.png_compression = png_level;
    const image &picture = chart();
    for (auto _ : state) write_picture("/dev/null", picture, format, io);
    state.SetItemsProcessed(state.iterations() * int64_t(picture.width) * picture.height);
}

void png_level(benchmark::State &state) { write_format(state, file_format::png, int(state.range(0))); }
void tiff(benchmark::State &state) { write_format(state, file_format::tiff, 1); }
void raw(benchmark::State &state) { write_format(state, file_format::raw, 1); }

void png_adaptive_level3(benchmark::State &state) {
    const image &picture = chart();
    std::vector<uint8_t> bytes(picture.data<uint8_t>(), picture.data<uint8_t>() + picture.byte_count());
    std::vector<png_bytep> rows(size_t(picture.height));
    for (int32_t y = 0; y < picture.height; ++y)
        rows[size_t(y)] = bytes.data() + size_t(y) * size_t(picture.width) * 3;
    for (auto _ : state) {
        FILE *f = fopen("/dev/null", "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_compression_level(png, 3);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
        png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(picture.width) * picture.height);
}

}  // namespace

BENCHMARK(png_level)->Arg(0)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(png_adaptive_level3)->Unit(benchmark::kMillisecond);
BENCHMARK(tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(raw)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
