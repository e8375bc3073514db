// Helpers of the camera library's tests: a scratch folder per test, and
// pictures whose every sample differs from its neighbours.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "camera/pictures/image.h"

namespace korvan_camera_test {

// A fresh folder for each test, removed afterwards.
class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Names of the entries of the folder, sorted.
    std::vector<std::string> entries() const;
    void write_bytes(const std::string &name, const std::vector<uint8_t> &bytes) const;
    std::string dir_;
};

// A small picture whose every sample differs from its neighbours.
korvan_camera::image numbered_picture(int32_t width, int32_t height, int channels, int depth);

// Every sample of a picture, whatever its depth, as 16-bit values (for
// comparing pictures and checking values).
std::vector<uint16_t> samples_of(const korvan_camera::image &img);
// A picture holding the given samples (8-bit values for depth 8).
korvan_camera::image picture_of(int32_t width, int32_t height, int channels, int depth,
                                const std::vector<uint16_t> &samples);
// The samples of pixel (x, y), as 16-bit values (unused channels 0).
const std::array<uint16_t, 4> pixel_of(const korvan_camera::image &img, int32_t x, int32_t y);
// Channel c of pixel (x, y) set to v.
void set_pixel_sample(korvan_camera::image &img, int32_t x, int32_t y, int c, uint16_t v);

}  // namespace korvan_camera_test
