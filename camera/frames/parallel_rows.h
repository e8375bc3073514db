// Runs work over the rows of a frame on several threads: rows [0, rows)
// are cut into chunks of chunk_rows rows (a multiple of step; the last chunk
// also takes what is left), and the threads take the chunks in turn, so a
// thread that the machine holds back delays only the chunk it is on.
#pragma once

#include <stdint.h>

#include <functional>

namespace korvan_camera {

// Calls body(first, end) once per chunk of [0, rows), on up to threads
// threads (the calling thread among them). Chunks start on multiples of
// step and hold at least chunk_rows rows, except when the frame itself is
// shorter. An exception thrown by body is rethrown on the calling thread
// after every chunk in progress has finished; chunks not yet started are
// then skipped.
void parallel_rows(int32_t rows, int threads, int32_t step, int32_t chunk_rows,
                   const std::function<void(int32_t first, int32_t end)> &body);

}  // namespace korvan_camera
