// Helpers of the camera library's tests: a scratch folder per test, and
// pictures whose every sample differs from its neighbours.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/image.h"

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

}  // namespace korvan_camera_test
