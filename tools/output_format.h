// The file format of an output, from --output-format or the output's name.
#pragma once

#include <string>

#include "camera/pictures/picture_io.h"

namespace korvan_cli {

using korvan_camera::file_format;

// The format of an output: given (an --output-format value, "" when not
// given), else the extension of path (or of the file a symbolic link
// without one leads to): .png; .tif or .tiff; .raw or .yuv
// (case-insensitive). Standard output, devices and FIFOs without an
// extension get PNG. Any other name is a usage error.
file_format output_format(const std::string &path, const std::string &given);

}  // namespace korvan_cli
