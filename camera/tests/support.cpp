/*
 * Gives each test its own folder under /tmp, created in SetUp and deleted with its contents in
 * TearDown, and generates repeatable pictures.
 */
#include "camera/tests/support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "camera/file_io.h"

namespace korvan_camera_test {

void scratch_test::SetUp() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char templ[] = "/tmp/korvan_camera_test.XXXXXX";
    dir_ = mkdtemp(templ);
}

void scratch_test::TearDown() { std::filesystem::remove_all(dir_); }

std::vector<std::string> scratch_test::entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    // Directory iteration order is unspecified; sorting makes comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

void scratch_test::write_bytes(const std::string &name, const std::vector<uint8_t> &bytes) const {
    korvan_camera::write_bytes(path(name), bytes.data(), bytes.size(), korvan_camera::io_options());
}

korvan_camera::image numbered_picture(int32_t width, int32_t height, int channels, int depth) {
    korvan_camera::image img(width, height, channels, depth);
    const uint32_t modulus = depth == 16 ? 65536u : 256u;
    // The multiplier is odd, so consecutive samples differ under either modulus: at 8 bits they
    // run 7, 184, 105.
    for (size_t i = 0; i < img.samples.size(); ++i)
        img.samples[i] = uint16_t((i * 2654435761u + (depth == 16 ? 40503u : 7u)) % modulus);
    return img;
}

}  // namespace korvan_camera_test
