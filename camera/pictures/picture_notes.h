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

// The ICC profile of a colour space (not unknown), made by Little CMS.
std::vector<uint8_t> icc_profile(colour_space space);

// The bytes of a PNG, TIFF or JPEG file with the Exif data of notes.shot
// added (make, model, exposure time, f-number, ISO, focal length, the date
// taken and orientation 1), through Exiv2. Throws write_failed when Exiv2
// cannot parse or write them.
std::vector<uint8_t> with_shot_metadata(const std::vector<uint8_t> &file, const picture_notes &notes);

}  // namespace korvan_camera
