// What an output picture records besides its samples: its colour space
// (as an sRGB chunk or an ICC profile made by Little CMS) and how it was
// shot (Exif, written with Exiv2).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace korvan_camera {

enum class colour_space {
    unknown,      // nothing recorded
    srgb,         // sRGB: primaries and transfer curve
    linear_srgb,  // sRGB primaries, linear transfer
};

// How a picture was taken; 0 or empty where unknown.
struct shot_notes {
    std::string make, model;
    float exposure_time = 0;  // seconds
    float f_number = 0;
    float iso = 0;
    float focal_length = 0;  // mm
    long long timestamp = 0;  // seconds since 1970, the camera's local time
};

struct picture_notes {
    colour_space space = colour_space::unknown;
    bool has_shot = false;  // write shot (and orientation 1: the samples are upright)
    shot_notes shot;
    int jpeg_quality = 92;  // 1..100
};

// The date of a timestamp as Exif and TIFF write it, "YYYY:MM:DD HH:MM:SS";
// "" for none, and for a year outside 1 to 9999, which the field cannot
// hold.
std::string exif_date(long long timestamp);

// v as an Exif rational: 1/n for exposure times of a whole n, else to six
// decimal places or as many as a 32-bit numerator holds; false when v is
// not above 0 or does not fit (above 2^32 - 1, or too small to write), and
// is then left out.
bool exif_rational(double v, uint32_t &numerator, uint32_t &denominator);

// The ICC profile of a colour space (not unknown), made by Little CMS.
std::vector<uint8_t> icc_profile(colour_space space);

// The bytes of a PNG or JPEG file with the Exif data of notes.shot added
// (make, model, exposure time, f-number, ISO, focal length, the date taken
// and orientation 1; values that do not fit are left out), made with Exiv2:
// a PNG gets it as an eXIf chunk. Throws write_failed when Exiv2 cannot
// parse or write them.
std::vector<uint8_t> with_shot_metadata(const std::vector<uint8_t> &file, const picture_notes &notes);

}  // namespace korvan_camera
