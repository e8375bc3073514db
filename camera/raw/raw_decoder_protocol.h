// What the raw decoder process and the program that starts it share.
//
// The program opens the input and makes a shared memory file (memfd); the
// decoder gets them as descriptors, with one end of a socket pair:
//   3  the input, read-only (a file, or a memory file holding its bytes)
//   4  the shared memory file, whose first report_bytes hold a
//      decoder_report; the decoder adds the regions its large buffers live
//      in after it, so that the samples are decoded straight into memory
//      the program maps afterwards, without a copy
//   5  the socket: the decoder writes one byte when the header is read and
//      one when the samples are; the program writes one byte to have the
//      samples decoded, or closes its end to end the decoder
// argv: the decoder, the name of the input for messages, the pixel limit,
// the memory budget in bytes, the processor seconds, and the flags
// ("d": damaged data accepted, "h": headerless dumps accepted).
#pragma once

#include <stdint.h>

namespace korvan_camera {

constexpr int decoder_input_fd = 3;
constexpr int decoder_memory_fd = 4;
constexpr int decoder_socket_fd = 5;

constexpr uint32_t decoder_report_magic = 0x4b524431;  // "KRD1"
constexpr uint64_t decoder_report_bytes = 64 * 1024;

// Written by the decoder into the start of the shared memory file, before
// it says a step is done.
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
    // pitch bytes apart.
    uint64_t samples_offset, samples_bytes, origin;
    int32_t pitch;
    uint32_t unused;
    char message[16384];  // the error's message
};

}  // namespace korvan_camera
