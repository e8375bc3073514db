#include "python/src/develop_calls.h"

#include <string.h>

#include <stdexcept>
#include <vector>

#include "camera/picture_io.h"

namespace py = pybind11;

namespace korvan_python {

namespace {

[[noreturn]] void throw_error(const korvan_camera::error_info &e) {
    if (e.kind() == korvan_camera::error_kind::invalid_argument) throw std::invalid_argument(e.message());
    throw korvan_error(e.message());
}

}  // namespace

py::array develop_raw(loaded_module &m, const py::object &source, const korvan_camera::develop_options &options,
                      uint64_t max_pixels, bool blue_first) {
    const korvan_camera::status ok = korvan_camera::check_develop_options(options);
    if (!ok) throw_error(ok.error());
    korvan_camera::io_options io;
    io.max_pixels = max_pixels;
    std::string path;
    std::vector<uint8_t> bytes;
    const bool in_memory = !py::isinstance<py::str>(source);
    if (in_memory) {
        const py::buffer_info view = py::reinterpret_borrow<py::buffer>(source).request();
        const auto *data = static_cast<const uint8_t *>(view.ptr);
        bytes.assign(data, data + view.size * view.itemsize);
    } else {
        path = source.cast<std::string>();
    }

    korvan_camera::result<korvan_camera::image> developed = korvan_camera::error_info();
    {
        py::gil_scoped_release unlocked;
        developed = korvan_camera::catch_failure([&] {
            korvan_camera::raw_file file = in_memory ? korvan_camera::raw_file::open_bytes(std::move(bytes), "the raw data", io)
                                                     : korvan_camera::raw_file::open(path, io);
            return korvan_camera::develop_raw(file, options, m.module());
        });
    }
    if (!developed) throw_error(developed.error());
    const korvan_camera::image &picture = developed.value();
    const bool eight = picture.depth == 8;
    py::array out = eight ? py::array(py::array_t<uint8_t>({picture.height, picture.width, 3}))
                          : py::array(py::array_t<uint16_t>({picture.height, picture.width, 3}));
    void *to = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        const size_t n = size_t(picture.width) * size_t(picture.height);
        const uint16_t *from = picture.samples.data();
        const int r = blue_first ? 2 : 0, b = blue_first ? 0 : 2;
        if (eight) {
            uint8_t *d = static_cast<uint8_t *>(to);
            for (size_t i = 0; i < n; ++i, from += 3, d += 3) {
                d[r] = uint8_t(from[0]);
                d[1] = uint8_t(from[1]);
                d[b] = uint8_t(from[2]);
            }
        } else if (!blue_first) {
            memcpy(to, from, n * 3 * 2);
        } else {
            uint16_t *d = static_cast<uint16_t *>(to);
            for (size_t i = 0; i < n; ++i, from += 3, d += 3) {
                d[0] = from[2];
                d[1] = from[1];
                d[2] = from[0];
            }
        }
    }
    return out;
}

void write_picture(const std::string &path, const py::array &picture, const std::string &format,
                   int png_compression, bool force) {
    const int channels = picture.ndim() == 2 ? 1 : int(picture.shape(2));
    const bool eight = picture.itemsize() == 1;
    korvan_camera::image img(int32_t(picture.shape(1)), int32_t(picture.shape(0)), channels, eight ? 8 : 16);
    const korvan_camera::file_format f = format == "png"    ? korvan_camera::file_format::png
                                         : format == "tiff" ? korvan_camera::file_format::tiff
                                                            : korvan_camera::file_format::raw;
    korvan_camera::io_options io;
    io.png_compression = png_compression;
    io.force = force;
    const uint8_t *data = static_cast<const uint8_t *>(picture.data());
    const int64_t pitch = picture.strides(0);
    korvan_camera::result<bool> written = korvan_camera::error_info();
    {
        py::gil_scoped_release unlocked;
        const size_t row = size_t(img.width) * size_t(channels);
        for (int32_t y = 0; y < img.height; ++y) {
            uint16_t *to = img.pixel(0, y);
            const uint8_t *from = data + y * pitch;
            if (eight) {
                for (size_t i = 0; i < row; ++i) to[i] = from[i];
            } else {
                memcpy(to, from, row * 2);
            }
        }
        written = korvan_camera::catch_failure([&] {
            korvan_camera::write_picture(path, img, f, io);
            return true;
        });
    }
    if (!written) throw_error(written.error());
}

}  // namespace korvan_python
