/*
 * Chooses the reader or writer for a picture's format. An input is recognised by its first eight
 * bytes, and the reader chosen carries on from there. An output is checked for size, then written
 * directly, or, for PNG and JPEG with shot metadata, built in memory, extended and written as
 * finished bytes. The throwing functions do the work; the load and save forms wrap them and return
 * the failure as a value.
 */
#include "camera/pictures/picture_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/pictures/jpeg_io.h"
#include "camera/pictures/png_io.h"
#include "camera/pictures/tiff_io.h"

namespace korvan_camera {

const char *extension_of(file_format f) {
    switch (f) {
        case file_format::png: return ".png";
        case file_format::tiff: return ".tif";
        case file_format::jpeg: return ".jpg";
        default: return ".raw";
    }
}

const char *format_name(file_format f) {
    switch (f) {
        case file_format::png: return "PNG";
        case file_format::tiff: return "TIFF";
        case file_format::jpeg: return "JPEG";
        default: return "raw";
    }
}

image read_picture(const std::string &path, const io_options &io) {
    input_file in(path);
    uint8_t head[8] = {};
    // An input under eight bytes gives a smaller got, which rules out PNG and tells the TIFF check
    // how many bytes of head are real.
    const size_t got = fread(head, 1, sizeof head, in.get());
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == sizeof head && std::equal(head, head + 8, png_signature))
        return read_png_after_signature(in, io);
    if (!looks_like_tiff(head, got))
        throw read_error(input_name(path) + " is neither a PNG nor a TIFF file");
    // The bytes already taken are handed over with the input, because standard input may be a pipe
    // that cannot be rewound.
    return read_tiff_input(in, std::vector<uint8_t>(head, head + got), io);
}

namespace {

// A raw output: the samples interleaved, rows without padding, 16-bit ones
// little-endian whatever the machine's order. Rows that lie one after
// another in that form are written at once; others a row at a time (a
// 16-bit row of a big-endian machine through a row of bytes), so that no
// copy of the picture is made.
void write_raw_samples(const std::string &path, const picture_view &img, const io_options &io) {
    const bool as_stored = img.depth == 8 || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const size_t row_bytes = img.row_bytes();
    // packed() also holds for a single row whatever its pitch. A bottom-up picture of two or more
    // rows has a negative pitch and takes the row loop below.
    if (as_stored && img.packed()) {
        write_bytes(path, img.row_data(0), row_bytes * size_t(img.height), io);
        return;
    }
    write_output(path, io, [&](FILE *f) {
        // Stays empty when rows can be written from where they lie; otherwise one row's buffer is
        // reused for the whole picture.
        std::vector<uint8_t> row(as_stored ? 0 : row_bytes);
        for (int32_t y = 0; y < img.height; ++y) {
            const uint8_t *bytes = img.row_data(y);
            if (!as_stored) {
                const uint16_t *samples = img.row<uint16_t>(y);
                for (size_t i = 0; i < img.row_samples(); ++i) {
                    // Low byte first by shifting, which does not depend on the machine's order:
                    // 0x1234 is written as 0x34, 0x12.
                    row[i * 2] = uint8_t(samples[i]);
                    row[i * 2 + 1] = uint8_t(samples[i] >> 8);
                }
                bytes = row.data();
            }
            if (fwrite(bytes, 1, row_bytes, f) != row_bytes)
                throw write_error("cannot write " + output_name(path) + ": " + strerror(errno));
        }
    });
}

}  // namespace

void check_output_size(const std::string &path, file_format f, int64_t width, int64_t height) {
    const int64_t jpeg_side = 65500;  // libjpeg's largest
    // A side of exactly 65500 passes and 65501 is refused; other formats are not limited here.
    if (f == file_format::jpeg && (width > jpeg_side || height > jpeg_side))
        throw write_error("cannot write " + output_name(path) + ": JPEG holds pictures of at most " +
                          std::to_string(jpeg_side) + " pixels a side, not " + std::to_string(width) + "x" +
                          std::to_string(height) + " (PNG and TIFF hold them)");
}

void write_picture(const std::string &path, const picture_view &img, file_format f, const io_options &io,
                   const picture_notes &notes) {
    check_output_size(path, f, img.width, img.height);
    if (f == file_format::tiff) {
        // The TIFF writer takes the shot itself, with null for none, so this format needs no
        // second pass over a finished file.
        write_tiff(path, img, io, notes.space, notes.has_shot ? &notes.shot : nullptr);
        return;
    }
    if (f == file_format::jpeg) {
        // icc_profile treats whatever is not srgb as linear, so an unknown space must be caught
        // here or the file would be labelled linear sRGB.
        const std::vector<uint8_t> icc =
            notes.space == colour_space::unknown ? std::vector<uint8_t>() : icc_profile(notes.space);
        if (!notes.has_shot) {
            write_jpeg(path, img, notes.jpeg_quality, icc, io);
            return;
        }
        // The metadata step works on a complete file, so the JPEG cannot be streamed to the output
        // in this case.
        const std::vector<uint8_t> bytes = with_shot_metadata(jpeg_bytes(img, notes.jpeg_quality, icc), notes);
        write_bytes(path, bytes.data(), bytes.size(), io);
        return;
    }
    if (notes.has_shot && f == file_format::png) {
        const std::vector<uint8_t> bytes = with_shot_metadata(png_bytes(img, io, notes.space), notes);
        write_bytes(path, bytes.data(), bytes.size(), io);
        return;
    }
    // JPEG and TIFF have returned by now, leaving PNG without a shot and raw, which ignores the
    // notes.
    switch (f) {
        case file_format::png: write_png(path, img, io, notes.space); return;
        default: write_raw_samples(path, img, io);
    }
}

result<image> load_picture(const std::string &path, const io_options &io) {
    return catch_failure([&] { return read_picture(path, io); });
}

status save_picture(const std::string &path, const picture_view &img, file_format f, const io_options &io,
                    const picture_notes &notes) {
    return catch_status([&] { write_picture(path, img, f, io, notes); });
}

}  // namespace korvan_camera
