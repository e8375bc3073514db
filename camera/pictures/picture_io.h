// Pictures in and out by file format: PNG and TIFF read by their content,
// outputs written in the format asked for.
#pragma once

#include <string>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/pictures/image.h"
#include "camera/pictures/picture_notes.h"

namespace korvan_camera {

enum class file_format { png, tiff, jpeg, raw };

// ".png", ".tif", ".jpg", ".raw": the extension of a name made for the format.
const char *extension_of(file_format f);

// A PNG or TIFF input ("-": standard input), told apart by its first bytes.
// Throws failure.
image read_picture(const std::string &path, const io_options &io);

// Writes img (an image, or rows borrowed from elsewhere, read where they
// lie: no copy of the picture is made) in the format (see file_io.h for
// where an output goes and how a file is replaced): raw is the samples
// interleaved, rows without padding, 16-bit samples little-endian. PNG,
// TIFF and JPEG record notes.space and, when notes.has_shot, the shot's
// metadata (PNG and JPEG files are then made in memory first); raw files
// record nothing. JPEG takes 8-bit pictures only. Throws failure.
void write_picture(const std::string &path, const picture_view &img, file_format f, const io_options &io,
                   const picture_notes &notes = picture_notes());

// Nothing, or a write_failed failure when the format cannot hold a
// width x height picture (JPEG: 65500 pixels a side at most), for refusing
// an output before its input's pixels are read. write_picture checks it too.
void check_output_size(const std::string &path, file_format f, int64_t width, int64_t height);

// The value forms of read_picture and write_picture.
result<image> load_picture(const std::string &path, const io_options &io);
status save_picture(const std::string &path, const picture_view &img, file_format f, const io_options &io,
                    const picture_notes &notes = picture_notes());

// "PNG", "TIFF", "JPEG", "raw" for messages.
const char *format_name(file_format f);

}  // namespace korvan_camera
