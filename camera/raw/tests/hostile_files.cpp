#include "camera/raw/tests/hostile_files.h"

#include <algorithm>

#include "camera/raw/tests/dng_writer.h"

namespace korvan_camera_test {

namespace {

void put_le(std::vector<uint8_t> &out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> little_tiff(std::vector<tiff_entry> entries, const std::vector<uint8_t> &data) {
    std::sort(entries.begin(), entries.end(), [](const tiff_entry &a, const tiff_entry &b) { return a.tag < b.tag; });
    const size_t directory = 8, after = directory + 2 + 12 * entries.size() + 4;
    std::vector<uint8_t> extra;
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    put_le(out, directory, 4);
    put_le(out, entries.size(), 2);
    auto bytes_of = [](const tiff_entry &e) {
        std::vector<uint8_t> b;
        if (e.type == 2) {
            b.assign(e.text.begin(), e.text.end());
            b.push_back(0);
        } else {
            for (uint32_t v : e.values) put_le(b, v, e.type == 3 ? 2 : 4);
        }
        return b;
    };
    size_t extra_size = 0;
    for (const tiff_entry &e : entries) {
        const size_t n = bytes_of(e).size();
        if (n > 4) extra_size += (n + 1) & ~size_t(1);
    }
    const size_t data_at = after + extra_size;
    for (tiff_entry &e : entries) {
        if (e.tag == 273) std::replace(e.values.begin(), e.values.end(), 0u, uint32_t(data_at));
        std::vector<uint8_t> b = bytes_of(e);
        put_le(out, e.tag, 2);
        put_le(out, e.type, 2);
        put_le(out, e.type == 2 ? b.size() : e.values.size(), 4);
        if (b.size() <= 4) {
            b.resize(4, 0);
            out.insert(out.end(), b.begin(), b.end());
        } else {
            put_le(out, after + extra.size(), 4);
            extra.insert(extra.end(), b.begin(), b.end());
            if (extra.size() & 1) extra.push_back(0);
        }
    }
    put_le(out, 0, 4);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> canon_raw(const std::vector<uint32_t> &slices) {
    std::vector<uint16_t> samples(64 * 48);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(512 + (i * 37) % 2000);
    const std::vector<uint8_t> strip = lossless_jpeg(samples.data(), 64, 48, 64, 12);
    std::vector<tiff_entry> entries = {
        {256, 3, {64}, ""},   {257, 3, {48}, ""},         {258, 3, {12}, ""},
        {259, 3, {6}, ""},    {271, 2, {}, "Canon"},      {272, 2, {}, "Canon EOS Test"},
        {273, 4, {0}, ""},    {277, 3, {1}, ""},          {279, 4, {uint32_t(strip.size())}, ""},
    };
    if (!slices.empty()) entries.push_back({50752, 3, slices, ""});
    return little_tiff(entries, strip);
}

std::vector<uint8_t> nested_riff(size_t count) {
    std::vector<uint8_t> out;
    out.reserve(12 * count);
    for (size_t i = 0; i < count; ++i) {
        const char *tag = i == 0 ? "RIFF" : "LIST";
        out.insert(out.end(), tag, tag + 4);
        put_le(out, (count - i) * 12 - 8, 4);
        out.insert(out.end(), {'A', 'V', 'I', ' '});
    }
    return out;
}

std::vector<uint8_t> smal_file(size_t size, uint16_t width, uint16_t height) {
    std::vector<uint8_t> out(size);
    uint32_t seed = 9;
    for (uint8_t &b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    std::vector<uint8_t> head = {0, 0, 9};
    put_le(head, size, 4);
    put_le(head, 64, 4);  // where the data starts
    put_le(head, height, 2);
    put_le(head, width, 2);
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

}  // namespace korvan_camera_test
