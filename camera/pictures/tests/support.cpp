/*
 * Gives each test a temporary folder of its own and builds or inspects small pictures in memory.
 * SetUp must run before any path is formed, since paths start with the folder it stores in dir_,
 * and TearDown deletes that folder with all it holds. The picture helpers share one flat sample
 * order: row by row, with a pixel's channels side by side.
 */
#include "camera/pictures/tests/support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "camera/files/file_io.h"

namespace korvan_camera_test {

void scratch_test::SetUp() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char templ[] = "/tmp/korvan_camera_test.XXXXXX";
    dir_ = mkdtemp(templ);
}

void scratch_test::TearDown() { std::filesystem::remove_all(dir_); }

std::vector<std::string> scratch_test::entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void scratch_test::write_bytes(const std::string &name, const std::vector<uint8_t> &bytes) const {
    korvan_camera::write_bytes(path(name), bytes.data(), bytes.size(), korvan_camera::io_options());
}

korvan_camera::image numbered_picture(int32_t width, int32_t height, int channels, int depth) {
    korvan_camera::image img(width, height, channels, depth);
    // The multiplier is odd, so values repeat only after a full modulus of samples. At depth 8
    // they start 7, 184, 105.
    const uint32_t modulus = depth == 16 ? 65536u : 256u;
    for (size_t i = 0; i < img.sample_count(); ++i)
        img.set_sample(i, uint16_t((i * 2654435761u + (depth == 16 ? 40503u : 7u)) % modulus));
    return img;
}

std::vector<uint16_t> samples_of(const korvan_camera::image &img) {
    std::vector<uint16_t> out(img.sample_count());
    for (size_t i = 0; i < out.size(); ++i) out[i] = img.sample(i);
    return out;
}

korvan_camera::image picture_of(int32_t width, int32_t height, int channels, int depth,
                                const std::vector<uint16_t> &samples) {
    korvan_camera::image img(width, height, channels, depth);
    for (size_t i = 0; i < img.sample_count() && i < samples.size(); ++i) img.set_sample(i, samples[i]);
    return img;
}

const std::array<uint16_t, 4> pixel_of(const korvan_camera::image &img, int32_t x, int32_t y) {
    std::array<uint16_t, 4> px{};
    // In a picture 7 wide with 3 channels, pixel (2, 1) starts at (7 + 2) * 3 = 27.
    const size_t at = (size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels);
    for (int c = 0; c < img.channels && c < 4; ++c) px[size_t(c)] = img.sample(at + size_t(c));
    return px;
}

void set_pixel_sample(korvan_camera::image &img, int32_t x, int32_t y, int c, uint16_t v) {
    img.set_sample((size_t(y) * size_t(img.width) + size_t(x)) * size_t(img.channels) + size_t(c), v);
}

}  // namespace korvan_camera_test
