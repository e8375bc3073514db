// What the raw decoder and the program that uses it share.
//
// The program starts the decoder once (korvan-raw-decoder --serve, the
// request socket as descriptor 3), which says "R" on it when ready, and
// asks it for one worker process per file: a decoder_request with three descriptors (SCM_RIGHTS) on the
// request socket. The server, which never reads a file itself, forks the
// worker; the worker gets the descriptors as
//   3  the input, read-only (a file, or a memory file holding its bytes)
//   4  the shared memory file, whose first report_bytes hold a
//      decoder_report for each step (the header, the samples); the worker adds the regions its large buffers live
//      in after it, so that the samples are decoded straight into memory
//      the program maps afterwards, without a copy
//   5  its end of the file's own socket (SOCK_SEQPACKET)
// The program seals the shared file against shrinking, so that a mapping
// of it can never lose its pages. On the file's socket the program reads
// records: "1" when the header is read and "2" when the samples are, from
// the worker, which goes on to decode the samples as soon as it has
// written the header; "S" and the worker's wait status once it has ended,
// from the server. Closing the program's end of the socket has the server
// stop the worker (a program that wants the header alone, a timeout). Forking a server that has its libraries loaded costs a
// fraction of a millisecond, where starting a program costs several.
#pragma once

#include <stdint.h>

namespace korvan_camera {

constexpr int decoder_request_fd = 3;  // the server's
constexpr int decoder_input_fd = 3;    // a worker's
constexpr int decoder_memory_fd = 4;
constexpr int decoder_socket_fd = 5;

constexpr uint32_t decoder_report_magic = 0x4b524431;  // "KRD1"
constexpr uint64_t decoder_report_bytes = 64 * 1024;  // two reports

// A request for a worker, with its three descriptors.
struct decoder_request {
    uint64_t max_pixels;
    uint64_t memory_budget;  // bytes
    uint32_t working_bytes_per_pixel;
    uint32_t cpu_seconds;
    uint32_t accept_damaged;
    uint32_t accept_headerless;
    char name[4096];  // the input as messages name it
};

// Written by the worker into the start of the shared memory file (step 1
// first, step 2 after it), before it says a step is done.
struct decoder_report {
    uint32_t magic;
    uint32_t step;        // 1: header read, 2: samples decoded
    int32_t error_kind;   // an error_kind; none when the step succeeded
    uint32_t has_daylight;
    char make[128];
    char model[128];
    char damage[256];
    uint32_t fourcc;
    int32_t width, height, visible_width, visible_height, crop_top, crop_left;
    int32_t raw_width, raw_height, top_margin, left_margin;  // the sensor frame, the visible area in it
    int32_t orientation;
    float as_shot_gains[3];
    float daylight_gains[3];
    float camera_to_srgb[9];
    float iso_speed, shutter_seconds, aperture, focal_length_mm;
    int64_t timestamp;
    int32_t colours[4];
    uint32_t site_black[4];
    uint32_t black, white;
    // The samples: a region of the shared file (offset and length, both
    // whole pages), the frame's sample (0, 0) origin bytes into it, rows
    // pitch bytes apart; the whole sensor frame lies in the region too,
    // around the frame.
    uint64_t samples_offset, samples_bytes, origin;
    int32_t pitch;
    uint32_t unused;
    char message[16384];  // the error's message
};
static_assert(2 * sizeof(decoder_report) <= decoder_report_bytes, "two reports fit");

}  // namespace korvan_camera
