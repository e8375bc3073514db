#include "camera/pictures/picture_notes.h"

#include <lcms2.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <exiv2/exiv2.hpp>
#include <algorithm>
#include <cmath>
#include <memory>

#include "camera/files/error.h"

namespace korvan_camera {

std::vector<uint8_t> icc_profile(colour_space space) {
    cmsHPROFILE profile = nullptr;
    if (space == colour_space::srgb) {
        profile = cmsCreate_sRGBProfile();
    } else {
        // sRGB's white point and primaries with a straight-line curve.
        const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
        cmsToneCurve *curves[3] = {linear, linear, linear};
        profile = cmsCreateRGBProfile(&d65, &primaries, curves);
        cmsFreeToneCurve(linear);
        if (profile != nullptr) {
            cmsMLU *name = cmsMLUalloc(nullptr, 1);
            cmsMLUsetASCII(name, "en", "US", "linear sRGB");
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
            cmsMLUfree(name);
        }
    }
    if (profile == nullptr) throw write_error("cannot make the ICC profile of the output");
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    if (bytes.size() < 128) throw write_error("cannot make the ICC profile of the output");
    // Little CMS stamps the profile with the time it was made; a fixed date
    // (2000-01-01 00:00:00, six big-endian 16-bit fields at byte 24) makes
    // the same picture give the same file bytes on every run. The profile
    // ID stays unset (zero), so nothing else depends on the header.
    static const uint8_t fixed_date[12] = {0x07, 0xd0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(fixed_date, fixed_date + 12, bytes.begin() + 24);
    return bytes;
}

std::string exif_date(long long timestamp) {
    if (timestamp <= 0) return "";
    const time_t t = time_t(timestamp);
    struct tm parts;
    char text[32];
    // Exif holds four-digit years: a later date (a damaged file's
    // 99999:99:99) is left out rather than written longer than the field.
    if (localtime_r(&t, &parts) == nullptr || parts.tm_year + 1900 < 1 || parts.tm_year + 1900 > 9999 ||
        strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts) != 19)
        return "";
    return text;
}

bool exif_rational(double v, uint32_t &numerator, uint32_t &denominator) {
    if (!(v > 0) || !std::isfinite(v)) return false;
    // Exposure times below a second as 1/n when n is whole.
    if (v < 1 && 1 / v <= double(UINT32_MAX) && fabs(1 / v - round(1 / v)) < 1e-3) {
        numerator = 1;
        denominator = uint32_t(round(1 / v));
        return true;
    }
    // Else to six decimal places, or as many as the numerator can hold.
    for (double d = 1000000; d >= 1; d /= 10)
        if (round(v * d) <= double(UINT32_MAX)) {
            if (round(v * d) < 1) return false;  // too small to write
            numerator = uint32_t(round(v * d));
            denominator = uint32_t(d);
            return true;
        }
    return false;
}

namespace {

// The Exif data of a shot: make, model, orientation 1, and what of the
// exposure and date fits Exif's fields.
void fill_exif(Exiv2::ExifData &exif, const shot_notes &s) {
    if (!s.make.empty()) exif["Exif.Image.Make"] = s.make;
    if (!s.model.empty()) exif["Exif.Image.Model"] = s.model;
    exif["Exif.Image.Orientation"] = uint16_t(1);
    uint32_t n = 0, d = 0;
    if (exif_rational(s.exposure_time, n, d)) exif["Exif.Photo.ExposureTime"] = Exiv2::URational(n, d);
    if (exif_rational(s.f_number, n, d)) exif["Exif.Photo.FNumber"] = Exiv2::URational(n, d);
    if (s.iso >= 1) exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::min(65535.0f, s.iso));
    if (exif_rational(s.focal_length, n, d)) exif["Exif.Photo.FocalLength"] = Exiv2::URational(n, d);
    // LibRaw gives the camera's local time as if it were UTC-free local
    // time of this machine; written back the same way.
    const std::string date = exif_date(s.timestamp);
    if (!date.empty()) {
        exif["Exif.Photo.DateTimeOriginal"] = date;
        exif["Exif.Image.DateTime"] = date;
    }
    exif["Exif.Image.Software"] = std::string("korvan-filter develop");
}

void put_be32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// A PNG with an eXIf chunk (the Exif data as a little-endian TIFF
// structure) after its header chunk, before the picture's data.
std::vector<uint8_t> png_with_exif(const std::vector<uint8_t> &png, const Exiv2::ExifData &exif) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    const size_t after_header = 8 + 4 + 4 + 13 + 4;
    if (blob.empty() || png.size() < after_header || memcmp(png.data() + 12, "IHDR", 4) != 0)
        throw write_error("cannot add metadata to the output");
    std::vector<uint8_t> chunk;
    put_be32(chunk, uint32_t(blob.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), blob.begin(), blob.end());
    put_be32(chunk, uint32_t(crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(chunk.size() - 4))));
    std::vector<uint8_t> out(png.begin(), png.begin() + ptrdiff_t(after_header));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + ptrdiff_t(after_header), png.end());
    return out;
}

}  // namespace

std::vector<uint8_t> with_shot_metadata(const std::vector<uint8_t> &file, const picture_notes &notes) {
    try {
        static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (file.size() >= 8 && memcmp(file.data(), png_signature, 8) == 0) {
            Exiv2::ExifData exif;
            fill_exif(exif, notes.shot);
            return png_with_exif(file, exif);
        }
        std::unique_ptr<Exiv2::Image> picture = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (picture.get() == nullptr) throw write_error("cannot add metadata to the output");
        picture->readMetadata();
        fill_exif(picture->exifData(), notes.shot);
        picture->writeMetadata();
        Exiv2::BasicIo &io = picture->io();
        io.seek(0, Exiv2::BasicIo::beg);
        std::vector<uint8_t> out(io.size());
        if (!out.empty() && io.read(out.data(), long(out.size())) != long(out.size()))
            throw write_error("cannot add metadata to the output");
        return out;
    } catch (const Exiv2::Error &e) {
        throw write_error(std::string("cannot add metadata to the output: ") + e.what());
    }
}

}  // namespace korvan_camera
