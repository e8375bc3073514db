// Raw sensor frames in the layouts cameras and camera interfaces deliver
// (8-bit, 16-bit little- or big-endian containers, CSI-2 packed 10 and 12
// bits) unpacked by the camera library into a numpy mosaic.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdint.h>

#include <string>

namespace korvan_python {

// Rows of `stride` bytes from byte `offset` of the buffer; the caller has
// checked that they lie inside it and that the layout's values are valid.
// An (height, width) uint8 array for 8-bit samples, else uint16 ones
// normalised to the full 16-bit range.
pybind11::array unpack_mosaic(const pybind11::buffer &buffer, const std::string &layout, int32_t width,
                              int32_t height, int64_t stride, int64_t offset, int bits, uint32_t black,
                              uint32_t white);

}  // namespace korvan_python
