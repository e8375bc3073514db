/*
 * Chooses between picture formats on the way in and out. Inputs are recognized by their first
 * eight bytes and passed to the PNG or TIFF reader; outputs get a format from the option or the
 * name, and write_picture() sends them to the matching writer. Raw output is packed here, without
 * a header.
 */
#include "tools/picture_io.h"

#include <ctype.h>
#include <stdio.h>

#include <filesystem>
#include <vector>

#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/file_io.h"
#include "tools/png_io.h"
#include "tools/tiff_io.h"

namespace korvan_cli {

namespace {

struct format_name_entry {
    const char *option;  // --output-format value
    file_format format;
};
// This table supplies both the choices offered to parse_choice and the mapping back to a format,
// so the two cannot drift apart.
const format_name_entry format_names[] = {
    {"png", file_format::png}, {"tiff", file_format::tiff}, {"raw", file_format::raw}};

struct extension_entry {
    const char *extension;
    file_format format;
};
const extension_entry extensions[] = {{".png", file_format::png},
                                      {".tif", file_format::tiff},
                                      {".tiff", file_format::tiff},
                                      {".raw", file_format::raw},
                                      {".yuv", file_format::raw}};

std::string lower(std::string s) {
    for (char &c : s) c = char(tolower(uint8_t(c)));
    return s;
}

}  // namespace

file_format output_format(const std::string &path, const std::string &given) {
    if (!given.empty()) {
        std::vector<std::string> names;
        for (const format_name_entry &e : format_names) names.push_back(e.option);
        const std::string name = parse_choice(given, names, "--output-format");
        for (const format_name_entry &e : format_names)
            if (name == e.option) return e.format;
    }
    // A link without an extension of its own is named by its target.
    std::string extension = lower(std::filesystem::path(path).extension().string());
    // The name "-" is not looked up as a link; it has no extension and goes on to the stream test
    // below.
    if (extension.empty() && path != "-")
        extension = lower(std::filesystem::path(link_target(path)).extension().string());
    for (const extension_entry &e : extensions)
        if (extension == e.extension) return e.format;
    if (extension.empty() && is_stream_output(path)) return file_format::png;
    // With an error code, a path that does not exist gives false instead of an exception, and the
    // extension error follows.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw io_error("cannot write " + path + ": it is a folder");
    throw usage_error("cannot tell the format of " + output_name(path) +
                      " from its extension: name it .png, .tif, .tiff, .raw or .yuv, or give "
                      "--output-format png|tiff|raw");
}

// The switch ends in a default, so a format added to the enum would be named .raw until it gets a
// case here; format_name() and write_picture() behave the same way.
const char *extension_of(file_format f) {
    switch (f) {
        case file_format::png: return ".png";
        case file_format::tiff: return ".tif";
        default: return ".raw";
    }
}

const char *format_name(file_format f) {
    switch (f) {
        case file_format::png: return "PNG";
        case file_format::tiff: return "TIFF";
        default: return "raw";
    }
}

image read_picture(const std::string &path) {
    input_file in(path);
    uint8_t head[8] = {};
    // These bytes are consumed, and standard input cannot be rewound. Both readers therefore
    // continue from here: the PNG one is told that the signature is gone, the TIFF one gets the
    // bytes back in front of the rest.
    const size_t got = fread(head, 1, sizeof head, in.get());
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == sizeof head && std::equal(head, head + 8, png_signature))
        return read_png_after_signature(in);
    // A short or empty input also arrives here, with got giving the number of valid bytes in head.
    if (!looks_like_tiff(head, got))
        throw io_error(input_name(path) + " is neither a PNG nor a TIFF file");
    // TIFF needs to seek: the whole file, read on from the bytes seen.
    return tiff_image(read_rest(in, std::vector<uint8_t>(head, head + got), largest_picture_file()),
                      input_name(path));
}

void write_picture(const std::string &path, const image &img, file_format f) {
    switch (f) {
        case file_format::png: write_png(path, img); return;
        case file_format::tiff: write_tiff(path, img); return;
        default: {
            const size_t width = img.depth == 16 ? 2 : 1;
            std::vector<uint8_t> bytes(img.samples.size() * width);
            for (size_t i = 0; i < img.samples.size(); ++i) {
                // Low byte first: sample 0x1234 becomes 34 12. At other depths only the low byte
                // is stored, one byte per sample.
                bytes[i * width] = uint8_t(img.samples[i]);
                if (width == 2) bytes[i * width + 1] = uint8_t(img.samples[i] >> 8);
            }
            write_bytes(path, bytes.data(), bytes.size());
        }
    }
}

}  // namespace korvan_cli
