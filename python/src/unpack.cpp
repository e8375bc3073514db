/*
 * Unpacks a buffer of sensor rows into a new numpy array. The layout name selects the format; the
 * library then unpacks one block of rows at a time into an image of its own, which is copied to
 * its place in the result with the interpreter lock released.
 */
#include "python/src/unpack.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "camera/files/error.h"
#include "camera/frames/raw_layout.h"

namespace py = pybind11;

namespace korvan_python {

py::array unpack_mosaic(const py::buffer &buffer, const std::string &layout_name, int32_t width, int32_t height,
                        int64_t stride, int64_t offset, int bits, uint32_t black, uint32_t white) {
    const korvan_camera::raw_format_info *info = korvan_camera::find_raw_format(layout_name);
    if (info == nullptr) throw std::invalid_argument("unknown raw layout " + layout_name);
    korvan_camera::raw_layout layout;
    layout.format = info->format;
    layout.bits = bits;
    layout.black = black;
    layout.white = white;
    // Holding the view keeps the buffer's memory in place while the lock is released below.
    const py::buffer_info view = buffer.request();
    korvan_camera::raw_geometry geometry;
    geometry.width = width;
    geometry.height = height;
    // A negative stride or offset would wrap to a huge unsigned value, so both must be zero or
    // more.
    geometry.stride = uint64_t(stride);
    geometry.offset = uint64_t(offset);

    const bool eight = bits == 8;
    py::array out = eight ? py::array(py::array_t<uint8_t>({height, width})) : py::array(py::array_t<uint16_t>({height, width}));
    uint8_t *to = static_cast<uint8_t *>(out.mutable_data());
    const size_t out_row = size_t(width) * (eight ? 1 : 2);
    // A few megabytes of rows at a time: the result is the only frame-sized
    // memory taken.
    const int32_t block = int32_t(std::max<size_t>(1, std::min<size_t>(size_t(height), (size_t(4) << 20) / out_row)));
    {
        py::gil_scoped_release unlocked;
        // A 16-bit frame 4000 wide and 3000 high has rows of 8000 bytes, so a block is 4194304 /
        // 8000 = 524 rows: five full blocks, then one of 380.
        for (int32_t y = 0; y < height; y += block) {
            // The camera library reads the rows where the geometry puts
            // them, inside the buffer's bytes, and normalises the samples.
            geometry.height = std::min(block, height - y);
            geometry.offset = uint64_t(offset) + uint64_t(y) * uint64_t(stride);
            korvan_camera::result<korvan_camera::image> rows = korvan_camera::unpack_mosaic(
                static_cast<const uint8_t *>(view.ptr), size_t(view.size * view.itemsize), layout, geometry);
            if (!rows) throw std::invalid_argument(rows.error().message());
            memcpy(to + size_t(y) * out_row, rows.value().data<uint8_t>(), rows.value().byte_count());
        }
    }
    return out;
}

}  // namespace korvan_python
