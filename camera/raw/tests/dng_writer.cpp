#include "camera/raw/tests/dng_writer.h"

#include <tiffio.h>

#include <stdexcept>

namespace korvan_camera_test {

const std::array<double, 9> srgb_to_xyz{{0.412453, 0.357580, 0.180423,  //
                                         0.212671, 0.715160, 0.072169,  //
                                         0.019334, 0.119193, 0.950227}};

std::array<double, 9> multiply3(const std::array<double, 9> &a, const std::array<double, 9> &b) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

std::array<double, 9> inverse3(const std::array<double, 9> &m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
             (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
             (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
}

std::array<double, 9> camera_to_srgb_from_color_matrix(const std::array<float, 9> &xyz_to_camera) {
    std::array<double, 9> cm{};
    for (int k = 0; k < 9; ++k) cm[size_t(k)] = xyz_to_camera[size_t(k)];
    std::array<double, 9> camera_from_srgb = multiply3(cm, srgb_to_xyz);
    for (int i = 0; i < 3; ++i) {
        const double sum = camera_from_srgb[3 * i] + camera_from_srgb[3 * i + 1] +
                           camera_from_srgb[3 * i + 2];
        for (int j = 0; j < 3; ++j) camera_from_srgb[3 * i + j] /= sum;
    }
    return inverse3(camera_from_srgb);
}

std::vector<uint8_t> lossless_jpeg(const uint16_t *samples, uint32_t width, uint32_t height, size_t stride,
                                   int precision) {
    std::vector<uint8_t> out = {0xff, 0xd8};
    // One Huffman table: every difference category 0 to 16 a 5-bit code.
    out.insert(out.end(), {0xff, 0xc4, 0, 2 + 17 + 17, 0x00});
    for (int length = 1; length <= 16; ++length) out.push_back(length == 5 ? 17 : 0);
    for (uint8_t category = 0; category <= 16; ++category) out.push_back(category);
    out.insert(out.end(), {0xff, 0xc3, 0, 11, uint8_t(precision), uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                           uint8_t(width), 1, 1, 0x11, 0});
    out.insert(out.end(), {0xff, 0xda, 0, 8, 1, 1, 0x00, 1, 0, 0});
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(bits));
                if (uint8_t(bits) == 0xff) out.push_back(0);
                bits = 0;
                count = 0;
            }
        }
    };
    int32_t above = 1 << (precision - 1);  // the first column is predicted from the row above
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t v = samples[y * stride + x];
            const int32_t diff = v - (x == 0 ? above : int32_t(samples[y * stride + x - 1]));
            if (x == 0) above = v;
            int category = 0;
            while (category < 16 && (diff < 0 ? -diff : diff) >= (1 << category)) ++category;
            put(uint32_t(category), 5);
            if (category > 0) put(uint32_t(diff < 0 ? diff + (1 << category) - 1 : diff), category);
        }
    if (count > 0) put(0xff, 8 - count);  // padded with one bits
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

void write_dng(const std::string &path, const dng_picture &p) {
    const int channels = p.linear ? 3 : 1;
    if (p.samples.size() != size_t(p.width) * size_t(p.height) * size_t(channels))
        throw std::runtime_error("write_dng: sample count does not match the size");
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("write_dng: cannot create " + path);
    const uint8_t version[4] = {1, 4, 0, 0};
    const uint8_t backward[4] = {1, 1, 0, 0};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    const uint32_t tile = p.lossless_jpeg_tile;
    TIFFSetField(tif, TIFFTAG_COMPRESSION, tile != 0 ? COMPRESSION_JPEG : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.linear ? 34892 /* LinearRaw */ : PHOTOMETRIC_CFA);
    if (tile != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
    }
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Korvan Test");
    TIFFSetField(tif, TIFFTAG_MODEL, "Written Frame");
    if (!p.date.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, p.date.c_str());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Korvan Test Written Frame");
    if (!p.linear) {
        const uint16_t dims[2] = {2, 2};
        const uint16_t cfa_dims[2] = {uint16_t(p.cfa_size), uint16_t(p.cfa_size)};
        const uint8_t plane_colors[3] = {0, 1, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfa_dims);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, int(p.cfa.size()), p.cfa.data());
        TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, plane_colors);
        TIFFSetField(tif, TIFFTAG_CFALAYOUT, 1);
        TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, dims);
        float black[4];
        for (int k = 0; k < 4; ++k) black[k] = p.black[size_t(k)];
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 4, black);
    } else {
        float black[3] = {float(p.black[0]), float(p.black[0]), float(p.black[0])};
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 3, black);
    }
    const uint32_t white[3] = {p.white, p.white, p.white};
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, p.linear ? 3 : 1, white);
    if (p.active_area[2] != 0) TIFFSetField(tif, TIFFTAG_ACTIVEAREA, p.active_area.data());
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, p.color_matrix.data());
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, p.as_shot_neutral.data());
    const size_t row_samples = size_t(p.width) * size_t(channels);
    bool ok = true;
    if (tile != 0) {
        uint32_t index = 0;
        for (uint32_t ty = 0; ty < uint32_t(p.height); ty += tile)
            for (uint32_t tx = 0; tx < uint32_t(p.width); tx += tile, ++index) {
                std::vector<uint8_t> stream =
                    lossless_jpeg(p.samples.data() + size_t(ty) * row_samples + tx, tile, tile, row_samples, p.bits);
                if (p.damage_tile != nullptr) p.damage_tile(index, stream);
                ok = ok && TIFFWriteRawTile(tif, index, stream.data(), tmsize_t(stream.size())) ==
                               tmsize_t(stream.size());
            }
    }
    for (int32_t y = 0; y < p.height && ok && tile == 0; ++y) {
        std::vector<uint16_t> row(p.samples.begin() + ptrdiff_t(size_t(y) * row_samples),
                                  p.samples.begin() + ptrdiff_t(size_t(y + 1) * row_samples));
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    if (!ok) throw std::runtime_error("write_dng: cannot write " + path);
}

}  // namespace korvan_camera_test
