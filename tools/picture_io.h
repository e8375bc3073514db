// Pictures in and out by file format: PNG and TIFF read by their content,
// outputs written as the name's extension (or --output-format) says.
#pragma once

#include <string>

#include "tools/image.h"

namespace korvan_cli {

enum class file_format { png, tiff, raw };

// The format of an output: given (an --output-format value, "" when not
// given), else the extension of path (or of the file a symbolic link
// without one leads to): .png; .tif or .tiff; .raw or .yuv
// (case-insensitive). Standard output, devices and FIFOs without an
// extension get PNG. Any other name is a usage error.
file_format output_format(const std::string &path, const std::string &given);

// ".png", ".tif", ".raw": the extension of a name made for the format.
const char *extension_of(file_format f);

// A PNG or TIFF input ("-": standard input), told apart by its first bytes.
image read_picture(const std::string &path);

// Writes img in the format: raw is the samples interleaved, rows without
// padding, 16-bit samples little-endian.
void write_picture(const std::string &path, const image &img, file_format f);

// "PNG", "TIFF", "raw" for messages.
const char *format_name(file_format f);

}  // namespace korvan_cli
