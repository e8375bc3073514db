// TIFF files through libtiff: 8-bit and 16-bit grey, grey+alpha, RGB and
// RGBA, in strips (interleaved or one plane per channel, any compression
// libtiff decodes). Written uncompressed, interleaved, as BigTIFF only when
// a classic TIFF's 4 GiB would not hold the picture.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/files/file_io.h"
#include "camera/files/file_io.h"
#include "camera/pictures/image.h"
#include "camera/pictures/picture_notes.h"

struct tiff;  // libtiff's TIFF

namespace korvan_camera {

// Whether bytes start like a TIFF file ("II*\0", "MM\0*", or the BigTIFF
// forms).
bool looks_like_tiff(const uint8_t *bytes, size_t size);

// Reads the first image of a TIFF file ("-": standard input). The declared
// size is checked against the input limit before any pixel memory is
// taken; rows are stored as they are decoded.
image read_tiff(const std::string &path, const io_options &io);

// The same for an open input of which head, its first bytes, was read
// already. A file is read where it lies; a stream only as far as its first
// image can need by the sizes its tags declare.
image read_tiff_input(const input_file &in, std::vector<uint8_t> head, const io_options &io);

// The same for a TIFF file already in memory; name names it in messages.
image tiff_image(std::vector<uint8_t> bytes, const std::string &name, const io_options &io);

// libtiff's handle on a TIFF structure, closed when it goes.
struct tiff_closing {
    void operator()(::tiff *t) const;
};
using tiff_handle = std::unique_ptr<::tiff, tiff_closing>;

// Opens the TIFF structure of the size bytes at data (they must outlive
// the handle; name names them in messages), for reading with the limits of
// read_tiff; null when libtiff cannot read it, with its message in *why.
tiff_handle open_tiff_structure(const std::string &name, const uint8_t *data, size_t size, std::string *why);

// The TIFF file of img (1 to 4 channels, 8 or 16 bits).
// space (not unknown) is recorded as an ICC profile; shot, when given, as
// the make, model, date and orientation 1 tags of the picture's directory
// and an Exif directory (exposure time, f-number, ISO, focal length, date
// taken), written by libtiff while the file is made (no second pass over
// the samples).
std::vector<uint8_t> tiff_bytes(const picture_view &img, colour_space space = colour_space::unknown,
                                const shot_notes *shot = nullptr);

// Writes img as a TIFF file by the rules of write_output: where the output
// is a file, straight into it as the rows are encoded (libtiff seeks in
// it); standard output, devices and FIFOs get the file made in memory.
void write_tiff(const std::string &path, const picture_view &img, const io_options &io,
                colour_space space = colour_space::unknown, const shot_notes *shot = nullptr);

}  // namespace korvan_camera
