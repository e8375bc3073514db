// Image planes placed so that an access outside the bytes a function may
// touch faults or shows up.
//
// Every plane has `rows` rows of `row_bytes` bytes and may have up to two
// readable rows above and below it (`outer_rows`); rows beyond those lie on
// inaccessible pages. Two layouts:
//  - one page run per row (pitch 0 in the options): every row sits on pages
//    of its own, with an inaccessible page right after its last byte
//    (guard_side::after_row) or right before its first byte
//    (guard_side::before_row). A read of one byte past either end of any row
//    faults, and so does any access to a row outside [-outer_rows,
//    rows + outer_rows).
//  - packed (pitch given): rows at that pitch in one block whose last byte
//    (after_row) or first byte (before_row) touches an inaccessible page.
// All accessible bytes outside the rows (padding, outer rows) can be
// checked for writes against a snapshot.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "korvan_img_filter.h"

namespace korvan_test {

enum class guard_side { after_row, before_row };

struct plane_options {
    size_t row_bytes = 0;
    int rows = 0;
    int pitch_sign = +1;         // -1: row 0 at the highest address, rows go downwards
    guard_side side = guard_side::after_row;
    int outer_rows = 0;          // 0..2 readable rows on each side of the plane
    int32_t packed_pitch = 0;    // 0: a page run per row; else |pitch| >= row_bytes, sign from pitch_sign
};

class guarded_plane {
public:
    explicit guarded_plane(const plane_options &options);
    ~guarded_plane();
    guarded_plane(const guarded_plane &) = delete;
    guarded_plane &operator=(const guarded_plane &) = delete;

    uint8_t *row(int r) const;  // r in [-outer_rows, rows + outer_rows)
    uint8_t *data() const { return row(0); }
    int32_t pitch() const { return pitch_; }
    img_plane plane() const { return img_plane{data(), pitch_}; }
    size_t row_bytes() const { return options_.row_bytes; }
    int rows() const { return options_.rows; }

    // Fill every accessible byte (rows, outer rows and padding).
    void fill_random(uint64_t seed);
    void fill(uint8_t value);

    // Remember every accessible byte; changed_outside_rows() then counts the
    // bytes outside rows 0..rows-1 (columns 0..row_bytes-1) that differ.
    void snapshot();
    size_t changed_outside_rows() const;

    // Rows 0..rows-1 copied out, row_bytes each, top row first.
    std::vector<uint8_t> contents() const;

private:
    struct range {
        uint8_t *begin;
        size_t size;
    };
    plane_options options_;
    uint8_t *block_ = nullptr;
    size_t block_size_ = 0;
    uint8_t *row0_ = nullptr;
    int32_t pitch_ = 0;
    std::vector<range> accessible_;
    std::vector<std::vector<uint8_t>> saved_;
};

// Small deterministic generator, identical on every platform.
struct test_rng {
    uint64_t state;
    explicit test_rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
};

}  // namespace korvan_test
