#include "python/src/unpack.h"

#include <string.h>

#include <stdexcept>

#include "camera/error.h"
#include "camera/raw_layout.h"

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
    const py::buffer_info view = buffer.request();
    const uint64_t row_bytes = korvan_camera::raw_frame_bytes(layout, width, 1);
    const auto *bytes = static_cast<const uint8_t *>(view.ptr) + offset;

    const bool eight = bits == 8;
    py::array out = eight ? py::array(py::array_t<uint8_t>({height, width})) : py::array(py::array_t<uint16_t>({height, width}));
    uint8_t *to = static_cast<uint8_t *>(out.mutable_data());
    {
        py::gil_scoped_release unlocked;
        // The rows, packed one after another as the camera library reads a
        // raw frame; then its samples, normalised, into the array.
        std::vector<uint8_t> packed(size_t(row_bytes) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            memcpy(packed.data() + size_t(y) * row_bytes, bytes + int64_t(y) * stride, size_t(row_bytes));
        korvan_camera::image mosaic;
        try {
            mosaic = korvan_camera::mosaic_from_raw(packed, layout, width, height);
        } catch (const korvan_camera::failure &f) {
            throw std::invalid_argument(f.what());
        }
        memcpy(to, mosaic.data<uint8_t>(), mosaic.byte_count());
    }
    return out;
}

}  // namespace korvan_python
