// Whole-file reads and all-or-nothing writes: an output is written to a
// temporary file in its own folder and renamed over the final name only
// when everything was written, so a failure never leaves a truncated file.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace korvan_cli {

std::vector<uint8_t> read_file(const std::string &path);

// Calls write(file) on a temporary file beside path, then renames it to
// path. write throws on failure; the temporary file is removed on any error.
void write_file_atomically(const std::string &path, const std::function<void(FILE *)> &write);

void write_bytes_atomically(const std::string &path, const uint8_t *data, size_t size);

// Creates a folder and its parents when missing.
void make_folder(const std::string &path);

}  // namespace korvan_cli
