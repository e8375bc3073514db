#include "camera/pictures/picture_notes.h"

#include <lcms2.h>
#include <math.h>
#include <time.h>

#include <exiv2/exiv2.hpp>
#include <algorithm>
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

namespace {

// A positive number as an Exif rational, to six decimal places (exposure
// times below a second as 1/n when n is whole).
Exiv2::URational rational_of(double v) {
    if (v > 0 && v < 1 && fabs(1 / v - round(1 / v)) < 1e-3) return {1, uint32_t(round(1 / v))};
    return {uint32_t(llround(v * 1000000)), 1000000};
}

}  // namespace

std::vector<uint8_t> with_shot_metadata(const std::vector<uint8_t> &file, const picture_notes &notes) {
    try {
        std::unique_ptr<Exiv2::Image> picture = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (picture.get() == nullptr) throw write_error("cannot add metadata to the output");
        picture->readMetadata();
        Exiv2::ExifData &exif = picture->exifData();
        const shot_notes &s = notes.shot;
        if (!s.make.empty()) exif["Exif.Image.Make"] = s.make;
        if (!s.model.empty()) exif["Exif.Image.Model"] = s.model;
        exif["Exif.Image.Orientation"] = uint16_t(1);
        if (s.exposure_time > 0) exif["Exif.Photo.ExposureTime"] = rational_of(s.exposure_time);
        if (s.f_number > 0) exif["Exif.Photo.FNumber"] = rational_of(s.f_number);
        if (s.iso > 0) exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::min(65535.0f, s.iso));
        if (s.focal_length > 0) exif["Exif.Photo.FocalLength"] = rational_of(s.focal_length);
        if (s.timestamp > 0) {
            // LibRaw gives the camera's local time as if it were UTC-free
            // local time of this machine; written back the same way.
            const time_t t = time_t(s.timestamp);
            struct tm parts;
            char text[32];
            if (localtime_r(&t, &parts) != nullptr && strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts) > 0) {
                exif["Exif.Photo.DateTimeOriginal"] = std::string(text);
                exif["Exif.Image.DateTime"] = std::string(text);
            }
        }
        exif["Exif.Image.Software"] = std::string("korvan-filter develop");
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
