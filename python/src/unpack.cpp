#include "python/src/unpack.h"

#include <string.h>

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
    const py::buffer_info view = buffer.request();
    korvan_camera::raw_geometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.stride = uint64_t(stride);
    geometry.offset = uint64_t(offset);

    const bool eight = bits == 8;
    py::array out = eight ? py::array(py::array_t<uint8_t>({height, width})) : py::array(py::array_t<uint16_t>({height, width}));
    uint8_t *to = static_cast<uint8_t *>(out.mutable_data());
    {
        py::gil_scoped_release unlocked;
        // The camera library reads the rows where the geometry puts them,
        // inside the buffer's bytes, and normalises the samples.
        korvan_camera::result<korvan_camera::image> mosaic = korvan_camera::unpack_mosaic(
            static_cast<const uint8_t *>(view.ptr), size_t(view.size * view.itemsize), layout, geometry);
        if (!mosaic) throw std::invalid_argument(mosaic.error().message());
        memcpy(to, mosaic.value().data<uint8_t>(), mosaic.value().byte_count());
    }
    return out;
}

}  // namespace korvan_python
