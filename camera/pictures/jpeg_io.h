// JPEG files through libjpeg-turbo (written only): 8-bit grey or RGB,
// 4:2:0 chroma below quality 90 and 4:4:4 from there, with an ICC profile
// when given.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/files/file_io.h"
#include "camera/pictures/image.h"

namespace korvan_camera {

// The JPEG file of img (1 or 3 channels, 8 bits; alpha is dropped) at
// quality 1..100, with icc (when not empty) in APP2 markers. Throws
// invalid_argument for a 16-bit picture, write_failed when libjpeg fails.
std::vector<uint8_t> jpeg_bytes(const picture_view &img, int quality, const std::vector<uint8_t> &icc);

// The same JPEG file written to path by the rules of write_output, encoded
// straight into the output as the rows are compressed.
void write_jpeg(const std::string &path, const picture_view &img, int quality, const std::vector<uint8_t> &icc,
                const io_options &io);

}  // namespace korvan_camera
