// LibRaw's reading of a camera raw file held in memory, in the two steps
// raw_file takes: the header, then the samples. The raw decoder process
// runs these steps on a file mapped into it (see raw_decoder_process.h);
// raw_file runs them itself when io_options::decode_raw_in_process is set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "camera/raw/camera_raw.h"
#include "camera/files/file_io.h"

namespace korvan_camera {

// What raw_file needs of a file once its steps are taken.
struct raw_reading {
    raw_metadata metadata;
    // Colour of each site of the frame's 2x2 tile (row-major): 0 red,
    // 1 green, 2 blue.
    int colours[4] = {0, 1, 1, 2};
    // What the decoder reported of damaged or missing data ("" when
    // nothing).
    std::string damage;
    // After decode: LibRaw's sample buffer, and where the frame lies in it.
    const uint8_t *buffer = nullptr;
    size_t buffer_bytes = 0;
    size_t origin = 0;   // bytes from the buffer's start to sample (0, 0) of the frame
    int32_t pitch = 0;   // bytes from one sensor row to the next
};

class libraw_decoder {
public:
    // name names the file in messages; io gives the pixel limit, the
    // memory budget and whether damaged data is accepted.
    libraw_decoder(const std::string &name, const io_options &io);
    // A decoder made ahead of its file (LibRaw's object is large), and its
    // file's settings given later, before open().
    libraw_decoder();
    void configure(const std::string &name, const io_options &io);
    ~libraw_decoder();
    libraw_decoder(const libraw_decoder &) = delete;
    libraw_decoder &operator=(const libraw_decoder &) = delete;

    // Reads the header of the size bytes at data, which must stay in place
    // until decode() returns. Throws failure (see raw_file::open).
    void open(const uint8_t *data, size_t size);
    // Decodes the samples and derives the levels. Throws failure (see
    // raw_file::decode).
    void decode();
    // The bytes of the sample buffer decode() needs (an upper bound), known
    // after open().
    size_t sample_buffer_bytes() const;

    const raw_reading &reading() const { return reading_; }

private:
    struct libraw_state;
    std::unique_ptr<libraw_state> state_;
    raw_reading reading_;
    std::string name_;
    bool accept_damaged_ = false;
};

}  // namespace korvan_camera
