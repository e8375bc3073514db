/*
 * Checks that the raw images of a DNG held in memory can really contain the samples their tags
 * declare, and reads the picture's orientation. check_dng_layout opens the TIFF structure and
 * visits the first image, its sub-images and the images after it, and those with the colour filter
 * array photometric go through check_raw_image. That gathers the strips or tiles and tests their
 * bounds, overlaps and total size, and only then looks into lossless JPEG streams. The order
 * matters, because the later sums and reads rely on every chunk lying inside the file. The first
 * fault found is thrown as a read_error.
 */
#include "camera/raw/dng_layout.h"

#include <tiffio.h>

#include <algorithm>
#include <functional>

#include "camera/files/error.h"
#include "camera/pictures/tiff_io.h"

namespace korvan_camera {

namespace {

constexpr uint16_t photometric_cfa = 32803;
constexpr uint16_t compression_lossless_jpeg = 7;
// Deflate data may carry either of these two codes; both are treated alike below.
constexpr uint16_t compression_deflate = 8;
constexpr uint16_t compression_adobe_deflate = 32946;

// Up to n bytes of the file from offset (fewer at its end).
using byte_reader = std::function<std::vector<uint8_t>(uint64_t offset, size_t n)>;

// One strip or tile: where its data lies and how many samples it holds.
struct chunk {
    uint64_t offset;
    uint64_t bytes;
    // Worked out from the tags, not from the data, so it can be held against what a JPEG frame
    // header declares.
    uint64_t samples;
    // Position in the file's own list, kept so that messages name the right chunk after sorting by
    // offset.
    uint32_t index;
};

// The checks of a lossless JPEG stream (see check_dng_layout); what is
// wrong, or "" when nothing is.
std::string lossless_jpeg_fault(const chunk &c, const byte_reader &read) {
    // Markers and tables come first; 64 KiB holds them many times over.
    const std::vector<uint8_t> head = read(c.offset, size_t(std::min<uint64_t>(c.bytes, 1u << 16)));
    if (head.size() < 4 || head[0] != 0xff || head[1] != 0xd8) return "does not start a JPEG stream";
    uint64_t frame_samples = 0;
    // tables[k] is set once Huffman table k has been defined.
    bool lossless = false, tables[4] = {false, false, false, false};
    size_t pos = 2;
    // Each turn handles one marker segment and moves pos forward, so the loop ends at the first
    // scan header or at a fault.
    for (;;) {
        // A marker and its length take four bytes. Running out of head also ends here.
        if (pos + 4 > head.size()) return "ends before its scan";
        if (head[pos] != 0xff) return "has damaged markers";
        const uint8_t marker = head[pos + 1];
        if (marker == 0xff) {
            ++pos;  // fill byte
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker, so the payload
        // has length - 2 bytes and the next marker is at pos + 2 + length.
        const size_t length = size_t(head[pos + 2]) << 8 | head[pos + 3];
        if (length < 2 || pos + 2 + length > head.size()) return "has damaged markers";
        const uint8_t *p = head.data() + pos + 4;
        // 0xc0 to 0xcf are frame headers except for 0xc4 (Huffman tables), 0xc8 (reserved) and
        // 0xcc (arithmetic conditioning). Only 0xc3 is lossless with Huffman coding.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            if (marker != 0xc3) return "is not lossless JPEG";
            // Two length bytes, then precision, height, width and the component count make eight.
            if (length < 8) return "has a damaged frame header";
            const uint64_t height = uint64_t(p[1]) << 8 | p[2], width = uint64_t(p[3]) << 8 | p[4];
            // Only the product is compared later, because a frame may be shaped differently from
            // its tile: 128 columns of 2 components over 256 rows hold the 65536 samples of a
            // 256x256 tile.
            frame_samples = width * height * p[5];
            lossless = true;
        } else if (marker == 0xc4) {
            // One segment can define several tables, each an id byte, 16 counts of codes by
            // length, and then one byte per code. Counts adding up to 17 make a table of 34 bytes.
            for (size_t t = 0; t + 17 <= length - 2;) {
                const uint8_t id = p[t];
                size_t codes = 0;
                for (int k = 1; k <= 16; ++k) codes += p[t + size_t(k)];
                // The upper half of the id is the table class; lossless coding uses class 0 only,
                // with ids 0 to 3.
                if ((id >> 4) != 0 || (id & 15) > 3 || t + 17 + codes > length - 2)
                    return "has damaged Huffman tables";
                tables[id & 3] = true;
                t += 17 + codes;
            }
        } else if (marker == 0xda) {
            // The frame header must come before the scan, or there is no sample count to compare.
            if (!lossless) return "has no lossless frame header";
            if (frame_samples != c.samples)
                return "declares " + std::to_string(frame_samples) + " samples in its frame header, not the " +
                       std::to_string(c.samples) + " of its place in the picture";
            const size_t components = p[0];
            if (length < 6 + 2 * components) return "has a damaged scan header";
            for (size_t k = 0; k < components; ++k) {
                // Each component has two bytes, its id and its table selectors, with the class 0
                // table in the upper four bits.
                const uint8_t table = p[2 + 2 * k] >> 4;
                if (table > 3 || !tables[table]) return "uses a Huffman table it does not define";
            }
            // The predictor follows the component list: with two components it is p[5].
            const uint8_t predictor = p[1 + 2 * components];
            if (predictor < 1 || predictor > 7)
                return "has predictor " + std::to_string(predictor) + "; lossless JPEG has 1 to 7";
            // Past the scan header, pos marks the start of the entropy-coded data, which the size
            // test after the loop needs.
            pos += 2 + length;
            break;
        }
        pos += 2 + length;
    }
    // Each sample takes at least one bit of the entropy-coded data.
    if ((c.bytes - pos) * 8 < c.samples) return "is too short for its samples";
    const std::vector<uint8_t> tail = read(c.offset + c.bytes - std::min<uint64_t>(c.bytes, 64), 64);
    // Searching backwards lets padding bytes follow the end marker.
    for (size_t i = tail.size(); i >= 2; --i)
        if (tail[i - 2] == 0xff && tail[i - 1] == 0xd9) return "";
    return "has no end marker: the stream is cut short";
}

// The strips or tiles of the current image.
std::vector<chunk> chunks_of(TIFF *tif, uint32_t width, uint32_t height, uint16_t samples_per_pixel) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    // libtiff owns both arrays and ties them to the current directory, so the values are copied
    // into the chunks and the pointers are not freed.
    uint64_t *offsets = nullptr, *counts = nullptr;
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // An empty result makes the caller report an image without strips or tiles.
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets == nullptr || counts == nullptr)
        return {};
    uint32_t chunk_width = width, chunk_height = height, rows_per_strip = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunk_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk_height);
    } else {
        // The TIFF default is the largest 32-bit number, meaning one strip for the whole image,
        // hence the limit to the height and the 64-bit products below.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        chunk_height = std::min(rows_per_strip, height);
    }
    std::vector<chunk> out;
    for (uint32_t i = 0; i < n; ++i) {
        // The last strip may be short: 1000 rows at 300 per strip give 300, 300, 300 and 100.
        // Tiles count in full, padding included.
        uint64_t rows = chunk_height;
        if (!tiled && uint64_t(i) * rows_per_strip + rows > height)
            rows = height > uint64_t(i) * rows_per_strip ? height - uint64_t(i) * rows_per_strip : 0;
        out.push_back({offsets[i], counts[i], uint64_t(chunk_width) * rows * samples_per_pixel, i});
    }
    return out;
}

// The checks of one raw image (see check_dng_layout).
void check_raw_image(TIFF *tif, const std::string &name, uint64_t file_bytes, const byte_reader &read) {
    uint32_t width = 0, height = 0;
    uint16_t samples_per_pixel = 1, bits = 1, compression = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::string image = "the " + std::to_string(width) + "x" + std::to_string(height) + " raw image";
    // Only builds the error; the caller throws it.
    auto damaged = [&](const std::string &why) {
        return read_error(name + " is damaged: " + why + "; a DNG's strips and tiles must lie inside the "
                          "file, each with data of its own that can hold its samples");
    };
    std::vector<chunk> chunks = chunks_of(tif, width, height, samples_per_pixel);
    if (chunks.empty()) throw damaged(image + " has no strips or tiles");
    const std::string unit = TIFFIsTiled(tif) ? "tile " : "strip ";
    uint64_t total_bytes = 0;
    for (const chunk &c : chunks) {
        // Comparing with the space left after the offset avoids a sum that could wrap around. In a
        // 1000-byte file, 200 bytes at offset 900 fail because 200 > 100.
        if (c.bytes == 0 || c.offset > file_bytes || c.bytes > file_bytes - c.offset)
            throw damaged(unit + std::to_string(c.index) + " of " + image + " lies outside the " +
                          std::to_string(file_bytes) + "-byte file");
        total_bytes += c.bytes;
    }
    std::vector<chunk> by_offset = chunks;
    std::sort(by_offset.begin(), by_offset.end(),
              [](const chunk &a, const chunk &b) { return a.offset < b.offset; });
    // Once sorted by start, any overlap shows up between some pair of neighbours. Chunks that
    // merely touch pass.
    for (size_t i = 1; i < by_offset.size(); ++i)
        if (by_offset[i].offset < by_offset[i - 1].offset + by_offset[i - 1].bytes)
            throw damaged(unit + std::to_string(by_offset[i - 1].index) + " and " +
                          std::to_string(by_offset[i].index) + " of " + image + " share data");
    // Uncompressed 16-bit data holds half a sample per byte, so 4000x3000 samples need at least
    // 24000000 bytes. Deflate expands by at most about 1032 to 1. Other compressions get 0, which
    // skips the test.
    const uint64_t samples = uint64_t(width) * height * samples_per_pixel;
    // The most samples a byte of each kind of data can hold.
    const double per_byte = compression == 1                          ? 8.0 / std::max<uint16_t>(bits, 1)
                            : compression == compression_lossless_jpeg ? 8.0
                            : compression == compression_deflate || compression == compression_adobe_deflate
                                ? 1032.0 * 8.0 / std::max<uint16_t>(bits, 1)
                                : 0.0;
    if (per_byte > 0 && double(samples) > per_byte * double(total_bytes))
        throw damaged(image + " declares " + std::to_string(samples) + " samples in " +
                      std::to_string(total_bytes) + " bytes of data");
    if (compression == compression_lossless_jpeg)
        for (const chunk &c : chunks) {
            const std::string fault = lossless_jpeg_fault(c, read);
            if (!fault.empty())
                throw damaged("the lossless JPEG stream of " + unit + std::to_string(c.index) + " of " +
                              image + " " + fault);
        }
}

void check_if_raw(TIFF *tif, const std::string &name, uint64_t file_bytes, const byte_reader &read) {
    uint16_t photometric = 0;
    // Previews and other images with a different photometric, or none, pass without checks.
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == photometric_cfa)
        check_raw_image(tif, name, file_bytes, read);
}

// LibRaw's numbering of the eight TIFF orientations (1 to 8).
int orientation_of_tiff(uint16_t v) { return "50132467"[v & 7] - '0'; }

}  // namespace

dng_layout check_dng_layout(const std::string &name, const uint8_t *data, size_t size) {
    const uint64_t file_bytes = size;
    // Clamps each read to the buffer and returns a copy; an offset past the end gives an empty
    // vector, which the callers see as a short read.
    const byte_reader read = [data, size](uint64_t offset, size_t n) {
        if (offset >= size) return std::vector<uint8_t>();
        const size_t take = size_t(std::min<uint64_t>(n, size - offset));
        return std::vector<uint8_t>(data + offset, data + offset + take);
    };
    std::string why;
    const tiff_handle tif = open_tiff_structure(name, data, size, &why);
    if (tif == nullptr) throw read_error(name + " is damaged: its TIFF structure cannot be read (" + why + ")");
    dng_layout layout;
    // Taken from the first image only; a missing tag or a value outside 1 to 8 leaves the layout's
    // default. Tag 8 wraps to index 0 of the digit string and gives 5.
    uint16_t orientation = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
        layout.orientation = orientation_of_tiff(orientation);
    // The first image, its sub-images (where DNGs keep the raw one), and
    // the images that follow it.
    uint16_t sub_count = 0;
    uint64_t *sub_offsets = nullptr;
    // Copied before any directory change, because libtiff's array belongs to the directory being
    // left.
    std::vector<uint64_t> subs;
    if (TIFFGetField(tif.get(), TIFFTAG_SUBIFD, &sub_count, &sub_offsets) && sub_offsets != nullptr)
        subs.assign(sub_offsets, sub_offsets + sub_count);
    check_if_raw(tif.get(), name, file_bytes, read);
    for (uint64_t offset : subs) {
        // An unreadable sub-image is an error, whereas a later image that cannot be selected is
        // passed over.
        if (!TIFFSetSubDirectory(tif.get(), offset))
            throw read_error(name + " is damaged: a sub-image lies outside the file");
        check_if_raw(tif.get(), name, file_bytes, read);
    }
    // The cap of 64 bounds the work on a file with a very long chain of images. The loop starts at
    // 1 because image 0 has been checked above.
    const tdir_t images = std::min<tdir_t>(TIFFNumberOfDirectories(tif.get()), 64);
    for (tdir_t d = 1; d < images; ++d)
        if (TIFFSetDirectory(tif.get(), d)) check_if_raw(tif.get(), name, file_bytes, read);
    return layout;
}

}  // namespace korvan_camera
