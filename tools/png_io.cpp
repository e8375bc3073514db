/*
 * Reads and writes PNG files through libpng, converting between its byte rows and the image's
 * 16-bit sample array. read_png() and write_png() own the buffers and turn failures into io_error;
 * the two helpers above them drive libpng and report failure by returning false with a message.
 * Samples of 16 bits are swapped to and from big-endian by hand on either side.
 */
#include "tools/png_io.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "tools/cli_error.h"
#include "tools/file_io.h"

namespace korvan_cli {

namespace {

// libpng reports errors through a callback that must not return; it jumps
// back to the setjmp of the function that drives libpng. Those functions
// keep every object with a destructor outside the jump's reach.
struct png_failure {
    jmp_buf jump;
    // A fixed array rather than a string: the text survives the jump, and nothing has to be
    // destroyed.
    char message[256] = "";
};

// The error pointer is the png_failure that was handed to the create call. Longer messages are cut
// to fit the array.
void on_png_error(png_structp png, png_const_charp message) {
    png_failure *failure = static_cast<png_failure *>(png_get_error_ptr(png));
    snprintf(failure->message, sizeof failure->message, "%s", message);
    longjmp(failure->jump, 1);
}

// An empty handler keeps libpng from printing its warnings to standard error.
void on_png_warning(png_structp, png_const_charp) {}

int png_color_type_of(int channels) {
    switch (channels) {
        case 1: return PNG_COLOR_TYPE_GRAY;
        case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3: return PNG_COLOR_TYPE_RGB;
        default: return PNG_COLOR_TYPE_RGBA;
    }
}

// Reads the header and the pixels into rows (one std::vector per image,
// sized here before any row is read). Returns false with failure->message
// set when libpng gives up.
bool read_png_file(FILE *f, png_failure *failure, image *out, std::vector<uint8_t> *bytes,
                   std::vector<png_bytep> *rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, on_png_error,
                                             on_png_warning);
    // Either creation may return null, and info is null in both cases, so one test covers them.
    // The destroy call copes with a null png.
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        snprintf(failure->message, sizeof failure->message, "out of memory");
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Returns 0 when first reached and nonzero after an error below. png and info are not modified
    // after this point, which keeps their values defined after the jump.
    if (setjmp(failure->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    // libpng refuses images wider or higher than 16777216 pixels, before the buffers below are
    // sized from the header.
    png_set_user_limits(png, 1u << 24, 1u << 24);
    png_read_info(png, info);
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    // The conversions have to be requested before png_read_update_info(). Afterwards the getters
    // describe the converted rows: a palette image with transparency reports 4 channels of 8 bits,
    // and 2-bit grey reports 8 bits. Depth is thus 8 or 16 from there on.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Lets png_read_image() run all the passes of an interlaced file; it must also come before the
    // update.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->width = int32_t(png_get_image_width(png, info));
    out->height = int32_t(png_get_image_height(png, info));
    out->channels = png_get_channels(png, info);
    out->depth = png_get_bit_depth(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    bytes->resize(row_bytes * size_t(out->height));
    rows->resize(size_t(out->height));
    // The row pointers lead into bytes, which must not be resized while libpng uses them.
    for (int32_t y = 0; y < out->height; ++y) (*rows)[size_t(y)] = bytes->data() + row_bytes * size_t(y);
    png_read_image(png, rows->data());
    // Reads on to the end of the file's chunks, so an error after the pixels also fails the read.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool write_png_file(FILE *f, png_failure *failure, const image &img, png_bytep *rows) {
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
    // Fast settings: test charts and conversion results compress poorly
    // anyway, and the demo writes many of them.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.depth,
                 png_color_type_of(img.channels), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    // The header set above has to be written before any row.
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

image read_png(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) throw io_error("cannot open " + path + ": " + strerror(errno));
    uint8_t signature[8] = {};
    const size_t got = fread(signature, 1, sizeof signature, f);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        fclose(f);
        throw io_error(path + " is not a PNG file");
    }
    // libpng expects to read the signature itself, so the file goes back to its start.
    rewind(f);
    png_failure failure;
    image out;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    const bool ok = read_png_file(f, &failure, &out, &bytes, &rows);
    // Closed before the result is examined, so the failure path does not leak the file.
    fclose(f);
    if (!ok) throw io_error("cannot read PNG " + path + ": " + failure.message);
    out.samples.resize(size_t(out.width) * size_t(out.height) * size_t(out.channels));
    if (out.depth == 16) {
        for (size_t i = 0; i < out.samples.size(); ++i)
            out.samples[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);  // PNG is big-endian
    } else {
        for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = bytes[i];
    }
    return out;
}

void write_png(const std::string &path, const image &img) {
    const size_t bytes_per_sample = img.depth == 16 ? 2 : 1;
    const size_t row_bytes = size_t(img.width) * size_t(img.channels) * bytes_per_sample;
    std::vector<uint8_t> bytes(row_bytes * size_t(img.height));
    // bytes is sized from the dimensions but filled by sample count, so img.samples must hold no
    // more than width x height x channels values.
    for (size_t i = 0; i < img.samples.size(); ++i) {
        if (bytes_per_sample == 2) {
            bytes[2 * i] = uint8_t(img.samples[i] >> 8);
            bytes[2 * i + 1] = uint8_t(img.samples[i]);
        } else {
            bytes[i] = uint8_t(img.samples[i]);
        }
    }
    std::vector<png_bytep> rows(size_t(img.height));
    for (int32_t y = 0; y < img.height; ++y) rows[size_t(y)] = bytes.data() + row_bytes * size_t(y);
    // The samples are converted before the output is touched. The vectors live out here, beyond
    // the frames that a libpng error jumps over, and the exception is thrown only after the helper
    // has returned normally.
    write_file_atomically(path, [&](FILE *f) {
        png_failure failure;
        if (!write_png_file(f, &failure, img, rows.data()))
            throw io_error("cannot write PNG " + path + ": " + failure.message);
    });
}

}  // namespace korvan_cli
