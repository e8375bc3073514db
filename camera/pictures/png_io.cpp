#include "camera/pictures/png_io.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"

namespace korvan_camera {

namespace {

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp of the function that drives libpng. Those functions
// keep every object with a destructor outside the jump's reach.
struct png_failure {
    jmp_buf jump;
    char message[512] = "";
    bool over_limit = false;  // message is the whole error
    int system_error = 0;     // errno when libpng gave up, for failed writes
};

void on_png_error(png_structp png, png_const_charp message) {
    png_failure *failure = static_cast<png_failure *>(png_get_error_ptr(png));
    failure->system_error = errno;
    snprintf(failure->message, sizeof failure->message, "%s", message);
    longjmp(failure->jump, 1);
}

// libpng reports a chunk longer than the chunk limit as a benign error,
// which a reader turns into a warning by default, and then allocates the
// chunk anyway: such a file fails here instead.
void on_png_warning(png_structp png, png_const_charp message) {
    if (strstr(message, "chunk data is too large") != nullptr) on_png_error(png, message);
}

int png_color_type_of(int channels) {
    switch (channels) {
        case 1: return PNG_COLOR_TYPE_GRAY;
        case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3: return PNG_COLOR_TYPE_RGB;
        default: return PNG_COLOR_TYPE_RGBA;
    }
}

// Largest ancillary chunk libpng may allocate (text, profiles, palettes
// of suggested colours): far above what real files carry, far below what a
// damaged length field can claim.
constexpr png_alloc_size_t largest_png_chunk = 16u << 20;

// Ancillary chunks of the kinds libpng keeps (text, sPLT, unknown) beyond
// which the rest are skipped.
constexpr png_uint_32 most_png_chunks_kept = 1000;

// A PNG's bytes after the signature: bytes in memory first (what was read
// of a stream already), then the rest of an open file or stream. Every
// byte is counted: a file may not hold more than its declared picture can
// need (see png_byte_bound), so an endless stream ends once past that.
struct png_source {
    FILE *file = nullptr;
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint64_t consumed = 0;
    uint64_t limit = UINT64_MAX;
    uint8_t header[25];  // the first chunk, which must be IHDR
    uint64_t next_chunk = 0;  // where the next chunk's length and type start
    char refusal[128];
};

// The most bytes a PNG of the declared size can take, with row_bytes
// the bytes of a row as stored: twice its filtered rows (deflate stores
// incompressible data with a few bytes per 64 KiB; chunks add 12 bytes
// each) and room for ancillary chunks.
uint64_t png_byte_bound(uint64_t row_bytes, uint64_t height) {
    return 2 * (row_bytes + 1) * height + 64 * uint64_t(height) + (64u << 20);
}

// The bound for an IHDR chunk's data (width, height, bit depth...),
// before libpng has looked at the chunks that follow it: every pixel taken
// as four samples.
uint64_t png_header_bound(const uint8_t *ihdr) {
    const uint64_t width = uint64_t(ihdr[0]) << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3];
    const uint64_t height = uint64_t(ihdr[4]) << 24 | ihdr[5] << 16 | ihdr[6] << 8 | ihdr[7];
    return png_byte_bound((width * ihdr[8] * 4 + 7) / 8, height);
}

void read_counted(png_structp png, png_bytep out, png_size_t n) {
    png_source *src = static_cast<png_source *>(png_get_io_ptr(png));
    size_t got = 0;
    if (src->pos < src->bytes.size()) {
        got = std::min(n, src->bytes.size() - src->pos);
        memcpy(out, src->bytes.data() + src->pos, got);
        src->pos += got;
    }
    if (got < n && src->file != nullptr) got += fread(out + got, 1, n - got, src->file);
    if (got < n) png_error(png, "file ends early");
    // libpng reads each chunk's length and type as one 8-byte read. It
    // allocates an ancillary chunk's declared length before reading it and
    // only warns past its own limit: refused here instead.
    if (src->consumed == src->next_chunk && n == 8) {
        const uint32_t length = uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
        if (length > largest_png_chunk && memcmp(out + 4, "IDAT", 4) != 0) {
            snprintf(src->refusal, sizeof src->refusal,
                     "a chunk of type %.4s claims %u bytes; chunks other than pixel data may hold up to %u",
                     reinterpret_cast<const char *>(out + 4), length, unsigned(largest_png_chunk));
            png_error(png, src->refusal);
        }
        src->next_chunk += 12 + uint64_t(length);
    }
    if (src->consumed < sizeof src->header) {
        const size_t take = std::min(n, sizeof src->header - size_t(src->consumed));
        memcpy(src->header + src->consumed, out, take);
        if (src->consumed + take == sizeof src->header && memcmp(src->header + 4, "IHDR", 4) == 0)
            src->limit = png_header_bound(src->header + 8);
    }
    src->consumed += n;
    if (src->consumed > src->limit)
        png_error(png, "the file holds more data than its declared size can need");
}

// Reads the header and the pixels of a PNG whose 8 signature bytes were
// read already. The declared size is checked against the input limit before
// any pixel memory is taken, and rows are converted into out as they are
// decoded, so a file that ends early has taken only the memory of the rows
// it held. Interlaced files need every row at once; the declared size must
// fit what their length can hold (deflate expands by at most 1032 to 1):
// file_size is their length, known for files and for streams read whole.
// Returns false with failure->message set when libpng gives up.
bool read_png_file(png_source *source, int64_t file_size, const std::string &name, const io_options &io,
                   png_failure *failure, image *out, std::vector<uint8_t> *bytes, std::vector<png_bytep> *rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error,
                                             on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        snprintf(failure->message, sizeof failure->message, "out of memory");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(failure->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, source, read_counted);
    png_set_sig_bytes(png, 8);
    // The program's own input limit applies instead of libpng's to the
    // picture's sides; ancillary chunks get bounds of their own.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, largest_png_chunk);
    png_set_chunk_cache_max(png, most_png_chunks_kept);
    png_read_info(png, info);
    const int64_t width = png_get_image_width(png, info);
    const int64_t height = png_get_image_height(png, info);
    try {
        check_input_pixels(name, width, height, io);
    } catch (const korvan_camera::failure &e) {
        snprintf(failure->message, sizeof failure->message, "%s", e.what());
        failure->over_limit = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    const bool interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    out->width = int32_t(width);
    out->height = int32_t(height);
    out->channels = png_get_channels(png, info);
    out->depth = png_get_bit_depth(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    const size_t row_samples = size_t(width) * size_t(out->channels);
    // One decoded row into the picture's samples (PNG is big-endian).
    auto store_row = [&](const uint8_t *row, int64_t y) {
        if (out->depth == 16) {
            uint16_t *dst = out->row<uint16_t>(int32_t(y));
            for (size_t i = 0; i < row_samples; ++i) dst[i] = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
        } else {
            memcpy(out->row<uint8_t>(int32_t(y)), row, row_samples);
        }
    };
    if (interlaced) {
        const uint64_t stream_bytes = uint64_t(png_get_rowbytes(png, info) + 1) * uint64_t(height);
        if (file_size < 0 || stream_bytes / 1032 > uint64_t(file_size)) {
            snprintf(failure->message, sizeof failure->message,
                     "the file is too short for its declared size of %lldx%lld",
                     (long long)width, (long long)height);
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
        bytes->resize(row_bytes * size_t(height));
        rows->resize(size_t(height));
        for (int64_t y = 0; y < height; ++y) (*rows)[size_t(y)] = bytes->data() + row_bytes * size_t(y);
        png_read_image(png, rows->data());
        out->resize_rows(int32_t(height));
        for (int64_t y = 0; y < height; ++y) store_row((*rows)[size_t(y)], y);
        *bytes = std::vector<uint8_t>();
    } else {
        bytes->resize(row_bytes);
        for (int64_t y = 0; y < height; ++y) {
            png_read_row(png, bytes->data(), nullptr);
            out->resize_rows(int32_t(y + 1));
            store_row(bytes->data(), y);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// From a stream, the bytes of the PNG header chunk (IHDR) that follow the
// signature, and whether it declares an interlaced picture.
bool stream_header(FILE *f, std::vector<uint8_t> *head) {
    head->resize(25);  // length, type, 13 bytes of data, CRC
    head->resize(fread(head->data(), 1, head->size(), f));
    return head->size() == 25 && memcmp(head->data() + 4, "IHDR", 4) == 0 && (*head)[20] != 0;
}

// Writes img as a PNG into f, each row turned into PNG's big-endian bytes
// in row (room for one row) just before it is compressed: no copy of the
// whole picture is made. space is recorded as an sRGB chunk or, with icc,
// an ICC profile.
bool write_png_file(FILE *f, png_failure *failure, const picture_view &img, png_bytep row, int level,
                    colour_space space, const std::vector<uint8_t> &icc) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error,
                                              on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        snprintf(failure->message, sizeof failure->message, "out of memory");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(failure->jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    // PNG allows up to 2^31 - 1 pixels per side; libpng's default write
    // limit is lower.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Level 0 stores the rows; level 1, the default, takes the fastest
    // settings that still compress well (each row as its difference from
    // the one above, run-length matching only: at 4096x3072 under half the
    // time of level 3 with a filter chosen per row); higher levels choose a
    // filter per row and search harder.
    png_set_compression_level(png, level);
    if (level == 0) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else if (level == 1) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_strategy(png, Z_RLE);
    } else {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    }
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.depth,
                 png_color_type_of(img.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (space == colour_space::srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (space == colour_space::linear_srgb)
        png_set_iCCP(png, info, "linear sRGB", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    png_write_info(png, info);
    const size_t row_samples = size_t(img.width) * size_t(img.channels);
    for (int32_t y = 0; y < img.height; ++y) {
        if (img.depth == 16) {
            const uint16_t *src = img.row<uint16_t>(y);
            for (size_t i = 0; i < row_samples; ++i) {
                row[2 * i] = uint8_t(src[i] >> 8);
                row[2 * i + 1] = uint8_t(src[i]);
            }
            png_write_row(png, row);
        } else {
            png_write_row(png, img.row<uint8_t>(y));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

image read_png(const std::string &path, const io_options &io) {
    input_file in(path);
    uint8_t signature[8] = {};
    const size_t got = fread(signature, 1, sizeof signature, in.get());
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
        throw read_error(input_name(path) + " is not a PNG file");
    return read_png_after_signature(in, io);
}

image read_png_after_signature(const input_file &in, const io_options &io) {
    const std::string name = input_name(in.path());
    png_failure failure;
    image out;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    // A file is read as libpng asks. A stream is too, except an interlaced
    // picture, whose length must be known before its rows are taken: that
    // stream is read whole first, no further than its declared size can
    // need.
    png_source source;
    source.file = in.get();
    int64_t length = in.regular_size();
    if (length < 0 && stream_header(in.get(), &source.bytes)) {
        const uint8_t *h = source.bytes.data() + 8;
        check_input_pixels(name, int64_t(uint64_t(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3]),
                           int64_t(uint64_t(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7]), io);
        source.bytes = read_rest(in, source.bytes, png_header_bound(h));
        source.file = nullptr;
        length = int64_t(source.bytes.size()) + 8;
    }
    if (!read_png_file(&source, length, name, io, &failure, &out, &bytes, &rows)) {
        if (failure.over_limit) throw korvan_camera::failure(error_kind::too_large, failure.message);
        throw read_error("cannot read PNG " + name + ": " + failure.message);
    }
    return out;
}

namespace {

// Writes the PNG of img into f (named path in messages).
void write_png_to(FILE *f, const std::string &path, const picture_view &img, const io_options &io, colour_space space) {
    std::vector<uint8_t> row(size_t(img.width) * size_t(img.channels) * (img.depth == 16 ? 2 : 1));
    const std::vector<uint8_t> icc =
        space == colour_space::linear_srgb ? icc_profile(space) : std::vector<uint8_t>();
    png_failure failure;
    if (!write_png_file(f, &failure, img, row.data(), io.png_compression, space, icc)) {
        if (ferror(f) && failure.system_error != 0)
            throw write_error("cannot write " + output_name(path) + ": " + strerror(failure.system_error));
        throw write_error("cannot write PNG " + output_name(path) + ": " + failure.message);
    }
}

}  // namespace

void write_png(const std::string &path, const picture_view &img, const io_options &io, colour_space space) {
    write_output(path, io, [&](FILE *f) { write_png_to(f, path, img, io, space); });
}

std::vector<uint8_t> png_bytes(const picture_view &img, const io_options &io, colour_space space) {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    if (f == nullptr) throw write_error("cannot make a PNG file: out of memory");
    try {
        write_png_to(f, "output", img, io, space);
    } catch (...) {
        fclose(f);
        free(data);
        throw;
    }
    fclose(f);
    std::vector<uint8_t> bytes(data, data + size);
    free(data);
    return bytes;
}

}  // namespace korvan_camera
