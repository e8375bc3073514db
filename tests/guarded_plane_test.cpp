// The guarded planes themselves: geometry, faults at the guards, and the
// detection of writes outside the rows.
#include <gtest/gtest.h>

#include "tests/support/guarded_plane.h"

namespace {

using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;

// Volatile, so the store in touch() cannot be dropped.
volatile uint8_t sink;

// The read goes through a volatile pointer, so the compiler must perform it even though the value
// is unused; otherwise the death tests might never reach a guard.
void touch(const uint8_t *p) { sink = *const_cast<const volatile uint8_t *>(p); }

TEST(GuardedPlane, RowsFollowPitchInBothDirections) {
    for (int sign : {+1, -1})
        for (int32_t packed : {0, 37}) {
            guarded_plane p(plane_options{33, 5, sign, guard_side::after_row, 1, packed});
            EXPECT_EQ(p.pitch() < 0, sign < 0);
            // One outer row on each side makes rows -1 and 5 valid for a height of 5.
            for (int r = -1; r <= 5; ++r) EXPECT_EQ(p.row(r), p.data() + intptr_t(r) * p.pitch());
            p.fill(7);
            // Taken after the fill, so that only later writes count as changes.
            p.snapshot();
            for (int r = 0; r < 5; ++r) p.row(r)[32] = 9;  // inside the rows
            EXPECT_EQ(p.changed_outside_rows(), 0u);
            p.row(5)[0] = 1;  // an outer row
            EXPECT_EQ(p.changed_outside_rows(), 1u);
        }
}

TEST(GuardedPlane, PaddingWritesAreCounted) {
    guarded_plane p(plane_options{10, 3, +1, guard_side::before_row, 0, 16});
    p.fill_random(1);
    p.snapshot();
    // Adding 1 modulo 256 changes any random byte, even 255, which becomes 0.
    p.row(1)[10] = uint8_t(p.row(1)[10] + 1);
    // Detection compares values, so this write adds nothing to the count.
    p.row(2)[-1] = p.row(2)[-1];  // padding rewritten with its own value
    EXPECT_EQ(p.changed_outside_rows(), 1u);
}

using GuardedPlaneDeathTest = ::testing::Test;

TEST_F(GuardedPlaneDeathTest, ByteOutsideARowFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    guarded_plane after(plane_options{20, 3, +1, guard_side::after_row, 0, 0});
    guarded_plane before(plane_options{20, 3, -1, guard_side::before_row, 0, 0});
    // Bytes 0..19 are the row, so reading its edge must succeed before the reads beyond it are
    // expected to die.
    touch(after.row(2) + 19);
    touch(before.row(2));
    // A middle row, showing that the guard is not just at the end of the plane.
    EXPECT_DEATH(touch(after.row(1) + 20), "");
    EXPECT_DEATH(touch(before.row(1) - 1), "");
    // With no outer rows, row -1 faults even at a column inside the width.
    EXPECT_DEATH(touch(after.row(-1) + 19), "");
    EXPECT_DEATH(touch(before.row(3)), "");
}

}  // namespace
