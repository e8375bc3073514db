// Runs work over the rows of a frame on several threads: rows [0, rows)
// are cut into contiguous bands of a multiple of step rows (the last band
// takes what is left), and body(first, end) runs once per band.
#pragma once

#include <stdint.h>

#include <functional>

namespace korvan_cli {

// The number of threads the machine offers (at least 1).
int hardware_threads();

// Calls body(first, end) for bands covering [0, rows); with threads <= 1,
// or too few rows for more than one band of at least min_rows rows, it
// runs one band on the calling thread. Bands start on multiples of step.
// An exception thrown by body is rethrown on the calling thread after
// every band has finished.
void parallel_rows(int32_t rows, int threads, int32_t step, int32_t min_rows,
                   const std::function<void(int32_t first, int32_t end)> &body);

}  // namespace korvan_cli
