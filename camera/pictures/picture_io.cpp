#include "camera/pictures/picture_io.h"

#include <stdio.h>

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
    const size_t got = fread(head, 1, sizeof head, in.get());
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == sizeof head && std::equal(head, head + 8, png_signature))
        return read_png_after_signature(in, io);
    if (!looks_like_tiff(head, got))
        throw read_error(input_name(path) + " is neither a PNG nor a TIFF file");
    return read_tiff_input(in, std::vector<uint8_t>(head, head + got), io);
}

void check_output_size(const std::string &path, file_format f, int64_t width, int64_t height) {
    const int64_t jpeg_side = 65500;  // libjpeg's largest
    if (f == file_format::jpeg && (width > jpeg_side || height > jpeg_side))
        throw write_error("cannot write " + output_name(path) + ": JPEG holds pictures of at most " +
                          std::to_string(jpeg_side) + " pixels a side, not " + std::to_string(width) + "x" +
                          std::to_string(height) + " (PNG and TIFF hold them)");
}

void write_picture(const std::string &path, const image &img, file_format f, const io_options &io,
                   const picture_notes &notes) {
    check_output_size(path, f, img.width, img.height);
    if (f == file_format::tiff) {
        write_tiff(path, img, io, notes.space, notes.has_shot ? &notes.shot : nullptr);
        return;
    }
    if (f == file_format::jpeg || (notes.has_shot && f == file_format::png)) {
        std::vector<uint8_t> bytes =
            f == file_format::jpeg ? jpeg_bytes(img, notes.jpeg_quality,
                                                notes.space == colour_space::unknown ? std::vector<uint8_t>()
                                                                                     : icc_profile(notes.space))
                                    : png_bytes(img, io, notes.space);
        if (notes.has_shot) bytes = with_shot_metadata(bytes, notes);
        write_bytes(path, bytes.data(), bytes.size(), io);
        return;
    }
    switch (f) {
        case file_format::png: write_png(path, img, io, notes.space); return;
        default: {
            if (img.depth == 8) {
                write_bytes(path, img.data<uint8_t>(), img.byte_count(), io);
                return;
            }
            // 16-bit samples little-endian, whatever the machine's order
            const size_t n = img.sample_count();
            std::vector<uint8_t> bytes(n * 2);
            const uint16_t *samples = img.data<uint16_t>();
            for (size_t i = 0; i < n; ++i) {
                bytes[i * 2] = uint8_t(samples[i]);
                bytes[i * 2 + 1] = uint8_t(samples[i] >> 8);
            }
            write_bytes(path, bytes.data(), bytes.size(), io);
        }
    }
}

result<image> load_picture(const std::string &path, const io_options &io) {
    return catch_failure([&] { return read_picture(path, io); });
}

status save_picture(const std::string &path, const image &img, file_format f, const io_options &io,
                    const picture_notes &notes) {
    return catch_status([&] { write_picture(path, img, f, io, notes); });
}

}  // namespace korvan_camera
