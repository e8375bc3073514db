/*
 * Backs each test plane with one block of address space that starts out fully inaccessible, then
 * opens just the pages meant to hold rows. The constructor settles the geometry once: the opened
 * ranges go into accessible_, and every row address later follows from row0_ and pitch_. Filling,
 * snapshots and the comparison walk the same accessible_ list, so a saved copy matches its range
 * by index. Failure to reserve or open pages aborts, since without working guards a test would
 * prove nothing.
 */
#include "tests/support/guarded_plane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvan_test {

namespace {

size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return size_t(sysconf(_SC_PAGESIZE));
#endif
}

uint8_t *reserve_inaccessible(size_t size) {
#if defined(_WIN32)
    // Committing here, still without access, lets VirtualProtect open parts later; it fails on
    // pages that are only reserved.
    void *p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) p = nullptr;
#endif
    if (p == nullptr) {
        fprintf(stderr, "guarded_plane: cannot reserve %zu bytes\n", size);
        abort();
    }
    return static_cast<uint8_t *>(p);
}

void make_accessible(uint8_t *p, size_t size) {
#if defined(_WIN32)
    DWORD old;
    bool ok = VirtualProtect(p, size, PAGE_READWRITE, &old) != 0;
#else
    bool ok = mprotect(p, size, PROT_READ | PROT_WRITE) == 0;
#endif
    if (!ok) {
        fprintf(stderr, "guarded_plane: cannot unprotect pages\n");
        abort();
    }
}

void release(uint8_t *p, size_t size) {
#if defined(_WIN32)
    (void)size;
    // MEM_RELEASE demands size 0 and frees the whole reservation, whereas munmap below needs the
    // length.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, size);
#endif
}

}  // namespace

guarded_plane::guarded_plane(const plane_options &options) : options_(options) {
    // The page-run layout has just two spare slots on each side, so more outer rows would fall
    // outside the block.
    if (options.outer_rows < 0 || options.outer_rows > 2 || options.rows < 0) abort();
    const size_t page = page_size();
    const int outer = options.outer_rows;
    const int present = options.rows + 2 * outer;  // rows with accessible bytes
    const bool after = options.side == guard_side::after_row;
    const size_t rb = options.row_bytes;

    if (options.packed_pitch == 0) {
        // Slots for rows -2 .. rows+1, each k accessible pages then a guard
        // page, behind one leading guard page.
        const size_t k = rb == 0 ? 1 : (rb + page - 1) / page;
        const int slots = options.rows + 4;
        // With 4096-byte pages and 5000-byte rows, k is 2 and each slot takes 3 pages, giving a
        // pitch of 12288. For after_row, row 0 starts 8192 - 5000 = 3192 bytes into its slot and
        // ends at the guard page.
        block_size_ = page * (1 + size_t(slots) * (k + 1));
        block_ = reserve_inaccessible(block_size_);
        pitch_ = int32_t((k + 1) * page) * (options.pitch_sign < 0 ? -1 : 1);
        auto slot_start = [&](int slot) { return block_ + page * (1 + size_t(slot) * (k + 1)); };
        // With 4 rows, row 0 is in slot 2 for a positive pitch and slot 5 for a negative one; row
        // -2 maps to slot 0 or slot 7.
        auto slot_of_row = [&](int r) { return options.pitch_sign < 0 ? options.rows + 1 - r : r + 2; };
        uint8_t *s0 = slot_start(slot_of_row(0));
        row0_ = after ? s0 + k * page - rb : s0;
        // Slots of outer rows that were not requested stay closed, so touching them faults.
        for (int r = -outer; r < options.rows + outer; ++r) {
            uint8_t *s = slot_start(slot_of_row(r));
            make_accessible(s, k * page);
            accessible_.push_back({s, k * page});
        }
    } else {
        const size_t step = size_t(options.packed_pitch < 0 ? -options.packed_pitch : options.packed_pitch);
        if (step < rb) abort();
        // The last row counts without its padding, so that its final byte, not the padding, meets
        // the guard page.
        const size_t span = present == 0 ? 0 : size_t(present - 1) * step + rb;
        // The extra page keeps the size above zero even for an empty plane.
        const size_t pages = (span + page - 1) / page + 1;
        block_size_ = page * (pages + 2);
        block_ = reserve_inaccessible(block_size_);
        uint8_t *first = block_ + page;  // accessible pages start here
        make_accessible(first, pages * page);
        accessible_.push_back({first, pages * page});
        // Lowest address of the rows: at the first accessible byte, or so that
        // the highest row ends at the last accessible byte.
        uint8_t *low = after ? first + pages * page - span : first;
        pitch_ = int32_t(step) * (options.pitch_sign < 0 ? -1 : 1);
        // The lowest row in memory is row -outer (positive pitch) or row
        // rows + outer - 1 (negative pitch).
        const int low_row = options.pitch_sign < 0 ? options.rows + outer - 1 : -outer;
        // Three 90-byte rows at pitch -100 span 290 bytes; the lowest is row 2, so row 0 lies at
        // low + 200.
        row0_ = low - intptr_t(low_row) * intptr_t(pitch_);
    }
}

guarded_plane::~guarded_plane() { release(block_, block_size_); }

uint8_t *guarded_plane::row(int r) const { return row0_ + intptr_t(r) * intptr_t(pitch_); }

// One generator runs on through all ranges, padding included, so the bytes depend on the layout as
// well as the seed.
void guarded_plane::fill_random(uint64_t seed) {
    test_rng rng(seed);
    for (const range &a : accessible_)
        for (size_t i = 0; i < a.size; ++i) a.begin[i] = uint8_t(rng.next() >> 24);
}

void guarded_plane::fill(uint8_t value) {
    for (const range &a : accessible_) memset(a.begin, value, a.size);
}

void guarded_plane::snapshot() {
    saved_.clear();
    for (const range &a : accessible_) saved_.emplace_back(a.begin, a.begin + a.size);
}

// Outer rows count as outside, so a write to them is reported. Without an earlier snapshot() there
// is nothing to compare and the result is 0.
size_t guarded_plane::changed_outside_rows() const {
    size_t changed = 0;
    for (size_t i = 0; i < accessible_.size() && i < saved_.size(); ++i) {
        const range &a = accessible_[i];
        std::vector<bool> in_row(a.size, false);
        const uintptr_t begin = uintptr_t(a.begin), end = begin + a.size;
        for (int r = 0; r < options_.rows; ++r) {
            // The part of row r inside this range, if any.
            const uintptr_t s = uintptr_t(row(r));
            // A row that lies wholly in another range gives lo >= hi, and the loop marks nothing.
            const uintptr_t lo = s > begin ? s : begin;
            const uintptr_t hi = s + options_.row_bytes < end ? s + options_.row_bytes : end;
            for (uintptr_t j = lo; j < hi; ++j) in_row[size_t(j - begin)] = true;
        }
        for (size_t j = 0; j < a.size; ++j)
            if (!in_row[j] && a.begin[j] != saved_[i][j]) ++changed;
    }
    return changed;
}

std::vector<uint8_t> guarded_plane::contents() const {
    std::vector<uint8_t> out;
    out.reserve(options_.row_bytes * size_t(options_.rows));
    for (int r = 0; r < options_.rows; ++r) out.insert(out.end(), row(r), row(r) + options_.row_bytes);
    return out;
}

}  // namespace korvan_test
