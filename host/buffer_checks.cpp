#include "host/buffer_checks.h"

#include <stdint.h>
#include <stdlib.h>

#include "formats/format_registry.h"

namespace korvan_host {

namespace {

// The rows of one plane as address intervals: row i covers
// [low + i * step, low + i * step + length), i = 0 .. rows - 1, with
// step >= length, so the rows are disjoint and in address order.
struct row_set {
    int64_t low = 0;
    int64_t step = 0;
    int64_t rows = 0;
    int64_t length = 0;
};

// Largest address plus one on this target.
constexpr int64_t address_limit = sizeof(void *) >= 8 ? INT64_MAX : int64_t(UINTPTR_MAX) + 1;

// Rows first_row .. first_row + rows - 1 of a plane, or false when they do
// not fit in the address space.
bool rows_of(const img_plane &p, int64_t first_row, int64_t rows, int64_t length, row_set &out) {
    const int64_t data = int64_t(uintptr_t(p.data));
    const int64_t pitch = p.pitch;
    const int64_t first = data + first_row * pitch;
    const int64_t last = data + (first_row + rows - 1) * pitch;
    out.low = first < last ? first : last;
    out.step = rows > 1 ? llabs(pitch) : length;
    out.rows = rows;
    out.length = length;
    const int64_t high = (first < last ? last : first) + length;
    return out.low >= 0 && high <= address_limit && high >= out.low;
}

// Does any row of a share a byte with any row of b?
bool rows_overlap(const row_set &a, const row_set &b) {
    if (a.rows <= 0 || b.rows <= 0 || a.length <= 0 || b.length <= 0) return false;
    // Walk the set with fewer rows; for each of its rows, the one row of the
    // other set that starts last before this row's end is the only candidate
    // (rows of a set are disjoint and sorted).
    const row_set &walk = a.rows <= b.rows ? a : b;
    const row_set &other = a.rows <= b.rows ? b : a;
    const int64_t other_end = other.low + (other.rows - 1) * other.step + other.length;
    for (int64_t i = 0; i < walk.rows; ++i) {
        const int64_t begin = walk.low + i * walk.step, end = begin + walk.length;
        if (end <= other.low) continue;
        if (begin >= other_end) break;
        int64_t j = (end - 1 - other.low) / other.step;
        if (j >= other.rows) j = other.rows - 1;
        if (other.low + j * other.step + other.length > begin) return true;
    }
    return false;
}

}  // namespace

format_planes planes_of(uint32_t fourcc) {
    const korvan::format_info &f = korvan::format_of(fourcc);
    if (!korvan::is_transform_format(f)) return format_planes{};
    return format_planes{f.planes, f.pixel_bytes};
}

std::string fourcc_text(uint32_t fourcc) { return "\"" + std::string(korvan::fourcc_text(fourcc).text) + "\""; }

status check_buffer(const img_buffer &b, const char *role) {
    const format_planes f = planes_of(b.type.fourcc);
    if (f.planes == 0)
        return status(error_kind::bad_buffer, std::string(role) + " format " + fourcc_text(b.type.fourcc) + " (" +
                                                  korvan::format_of(b.type.fourcc).what +
                                                  ") is not one the transforms read or write");
    const int64_t row_bytes = int64_t(b.type.width) * f.pixel_bytes;
    for (int k = 0; k < f.planes; ++k) {
        const img_plane &p = b.planes[k];
        const std::string which = std::string(role) + " plane " + std::to_string(k);
        if (p.data == nullptr) return status(error_kind::null_plane, which + " has no data address");
        if (b.type.height > 1 && llabs(int64_t(p.pitch)) < row_bytes)
            return status(error_kind::bad_buffer,
                          which + ": pitch " + std::to_string(p.pitch) + " is smaller than a row of " +
                              std::to_string(row_bytes) + " bytes");
        row_set rows;
        if (!rows_of(p, 0, b.type.height, row_bytes, rows))
            return status(error_kind::bad_buffer, which + ": its rows do not fit in the address space");
    }
    return status();
}

status check_overlaps(const img_buffer &dst, const img_buffer &src, int source_extra_rows,
                      error_kind in_place_kind) {
    const format_planes df = planes_of(dst.type.fourcc), sf = planes_of(src.type.fourcc);
    const int64_t dst_row = int64_t(dst.type.width) * df.pixel_bytes;
    const int64_t src_row = int64_t(src.type.width) * sf.pixel_bytes;
    const int64_t above = (src.flags & rows_above_readable) ? source_extra_rows : 0;
    const int64_t below = (src.flags & rows_below_readable) ? source_extra_rows : 0;
    row_set d[4], s[4];
    for (int k = 0; k < df.planes; ++k) rows_of(dst.planes[k], 0, dst.type.height, dst_row, d[k]);
    for (int k = 0; k < sf.planes; ++k)
        if (!rows_of(src.planes[k], -above, src.type.height + above + below, src_row, s[k]))
            return status(error_kind::bad_buffer, "source plane " + std::to_string(k) +
                                                      ": its readable rows do not fit in the address space");
    for (int k = 0; k < df.planes; ++k) {
        for (int j = 0; j < k; ++j)
            if (rows_overlap(d[k], d[j]))
                return status(error_kind::overlapping_planes, "destination planes " + std::to_string(j) +
                                                                  " and " + std::to_string(k) + " overlap");
        for (int j = 0; j < sf.planes; ++j)
            if (rows_overlap(d[k], s[j]))
                return status(in_place_kind,
                              in_place_kind == error_kind::in_place
                                  ? "the plane filter does not work in place: destination plane " +
                                        std::to_string(k) + " overlaps source plane " + std::to_string(j)
                                  : "destination plane " + std::to_string(k) + " overlaps source plane " +
                                        std::to_string(j));
    }
    return status();
}

}  // namespace korvan_host
