/*
 * Carries raw files from Python into the camera library and brings results back as numpy arrays,
 * dicts and strings. Sources go through open_raw, which needs the interpreter lock on entry and
 * gives it up while the library reads. develop_raw then develops in one call, while raw_handle
 * keeps the file open and decodes on first demand. Library failures, thrown or returned, end in
 * throw_error. Python objects are touched with the lock held, so pointers and values are taken out
 * of them before it is released.
 */
#include "python/src/develop_calls.h"

#include <string.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "camera/pictures/picture_io.h"
#include "formats/format_registry.h"

namespace py = pybind11;

namespace korvan_python {

namespace {

// pybind11 turns std::invalid_argument into ValueError, which keeps a bad argument distinct from a
// file that fails. No Python object is made here, so it may run without the interpreter lock.
[[noreturn]] void throw_error(const korvan_camera::error_info &e) {
    if (e.kind() == korvan_camera::error_kind::invalid_argument) throw std::invalid_argument(e.message());
    throw korvan_error(e.message());
}

// An open raw file from a path (a str) or from bytes in memory. Throws
// korvan_camera::failure.
korvan_camera::raw_file open_raw(const py::object &source, const korvan_camera::io_options &io) {
    if (!py::isinstance<py::str>(source)) {
        const py::buffer_info view = py::reinterpret_borrow<py::buffer>(source).request();
        const auto *data = static_cast<const uint8_t *>(view.ptr);
        // Copied under the lock, so the opened file does not depend on memory that Python may
        // change or free once `view` is gone.
        std::vector<uint8_t> bytes(data, data + view.size * view.itemsize);
        // Declared after `view`, so it is destroyed first: the lock is back when `view` gives up
        // its Python buffer.
        py::gil_scoped_release unlocked;
        return korvan_camera::raw_file::open_bytes(std::move(bytes), "the raw data", io);
    }
    const std::string path = source.cast<std::string>();
    py::gil_scoped_release unlocked;
    return korvan_camera::raw_file::open(path, io);
}

// The caller must hold the interpreter lock. write_picture reads seven of these keys back (make,
// model, exposure_time, f_number, iso, focal_length, timestamp), so a key renamed here must be
// renamed there too.
py::dict metadata_dict(const korvan_camera::raw_metadata &m) {
    py::dict d;
    d["make"] = m.make;
    d["model"] = m.model;
    d["camera"] = m.camera;
    d["width"] = m.width;
    d["height"] = m.height;
    d["fourcc"] = std::string(korvan::fourcc_text(m.fourcc).text);
    d["raw_width"] = m.raw_width;
    d["raw_height"] = m.raw_height;
    d["top_margin"] = m.top_margin;
    d["left_margin"] = m.left_margin;
    d["visible_width"] = m.visible_width;
    d["visible_height"] = m.visible_height;
    d["orientation"] = m.orientation;
    d["as_shot_gains"] = py::make_tuple(m.as_shot_gains[0], m.as_shot_gains[1], m.as_shot_gains[2]);
    d["daylight_gains"] = m.has_daylight ? py::object(py::make_tuple(m.daylight_gains[0], m.daylight_gains[1],
                                                                     m.daylight_gains[2]))
                                         : py::object(py::none());
    py::list matrix;
    // The nine values lie row by row: i = 1 gives elements 3, 4 and 5.
    for (int i = 0; i < 3; ++i)
        matrix.append(py::make_tuple(m.camera_to_srgb[3 * i], m.camera_to_srgb[3 * i + 1], m.camera_to_srgb[3 * i + 2]));
    d["camera_to_srgb"] = matrix;
    d["iso"] = m.iso_speed;
    d["exposure_time"] = m.shutter_seconds;
    d["f_number"] = m.aperture;
    d["focal_length"] = m.focal_length_mm;
    d["timestamp"] = m.timestamp;
    return d;
}

// A camera library call whose failure becomes the package's exception.
template <typename Call>
auto checked(const Call &call) -> decltype(call()) {
    try {
        return call();
    } catch (const korvan_camera::failure &f) {
        throw_error(f.value());
    }
}

// The array over a developed picture's own samples, which it keeps (no
// copy): its base is a capsule of this name holding the picture.
constexpr const char *picture_capsule = "korvan.picture";

// Takes the picture over: it moves to the heap, and the capsule deletes it when the last array
// that refers to it goes.
py::array array_of(korvan_camera::image &&picture) {
    auto *kept = new korvan_camera::image(std::move(picture));
    const py::capsule base(kept, picture_capsule, [](PyObject *c) {
        // The name must match the one the capsule was made with, or PyCapsule_GetPointer returns
        // null and the picture is not freed.
        delete static_cast<korvan_camera::image *>(PyCapsule_GetPointer(c, picture_capsule));
    });
    const py::ssize_t sample = kept->depth == 8 ? 1 : 2;
    const std::vector<py::ssize_t> shape = {kept->height, kept->width, kept->channels};
    // Steps in bytes from row to row, pixel to pixel and sample to sample: a 16-bit picture of
    // three channels gets row_bytes(), 6 and 2.
    const std::vector<py::ssize_t> strides = {py::ssize_t(kept->row_bytes()), kept->channels * sample, sample};
    if (kept->depth == 8) return py::array_t<uint8_t>(shape, strides, kept->data<uint8_t>(), base);
    return py::array_t<uint16_t>(shape, strides, kept->data<uint16_t>(), base);
}

// What the decoder reported of a file read anyway, for a warning.
std::string damage_note(const korvan_camera::raw_file &file) {
    if (!file.decoded() || file.damage().empty()) return "";
    return file.name() + " is damaged (" + file.damage() + "); read anyway (accept_damaged=True)";
}

}  // namespace

py::dict raw_info(const py::object &source, uint64_t max_pixels) {
    korvan_camera::io_options io;
    io.max_pixels = max_pixels;
    // The lambda returns the metadata by value, a copy that outlives the temporary raw_file it is
    // read from.
    return metadata_dict(checked([&] { return open_raw(source, io).metadata(); }));
}

raw_handle::raw_handle(const py::object &source, uint64_t max_pixels, bool accept_damaged) {
    korvan_camera::io_options io;
    io.max_pixels = max_pixels;
    io.accept_damaged = accept_damaged;
    file_ = checked([&] { return open_raw(source, io); });
}

py::dict raw_handle::metadata() const { return metadata_dict(file_.metadata()); }

py::tuple raw_handle::sensor_frame() {
    // Later calls skip the decoding and go straight to the copy below. If decoding throws,
    // unwinding takes the lock back before pybind11 sees the exception.
    if (!file_.decoded()) {
        py::gil_scoped_release unlocked;
        checked([&] {
            file_.decode();
            return true;
        });
    }
    const korvan_camera::frame f = file_.sensor_samples();
    py::array_t<uint16_t> out({f.height, f.width});
    const korvan_camera::plane_memory &p = f.planes[0];
    uint8_t *to = reinterpret_cast<uint8_t *>(out.mutable_data());
    const size_t row = size_t(f.width) * 2;
    {
        py::gil_scoped_release unlocked;
        // Row by row because the decoder's rows may lie further apart than the array's, which are
        // packed: a width of 6000 gives 12000 bytes.
        for (int32_t y = 0; y < f.height; ++y) memcpy(to + size_t(y) * row, p.row(y), row);
    }
    const korvan_camera::raw_metadata &m = file_.metadata();
    // The frame starts at margin plus crop: a top margin of 20 and a top crop of 8 give row 28.
    return py::make_tuple(std::move(out), m.top_margin + m.crop_top, m.left_margin + m.crop_left);
}

std::string raw_handle::damage() const { return damage_note(file_); }

py::dict raw_handle::levels() const {
    // Opening the file does not decode it; for this handle sensor_frame does, so it has to run
    // first.
    if (!file_.decoded()) throw std::invalid_argument("the levels of a raw file are known once it is decoded");
    const korvan_camera::raw_metadata &m = file_.metadata();
    py::dict d;
    d["site_black"] = py::make_tuple(py::make_tuple(m.site_black[0], m.site_black[1]),
                                     py::make_tuple(m.site_black[2], m.site_black[3]));
    d["black"] = m.black;
    d["white"] = m.white;
    py::list colours;
    for (int r = 0; r < 2; ++r) colours.append(py::make_tuple(file_.site_colour(r, 0), file_.site_colour(r, 1)));
    d["site_colours"] = colours;
    return d;
}

py::tuple develop_raw(loaded_module &m, const py::object &source, const korvan_camera::develop_options &options,
                      const korvan_camera::io_options &io, bool blue_first) {
    const korvan_camera::status ok = korvan_camera::check_develop_options(options);
    if (!ok) throw_error(ok.error());
    korvan_camera::result<korvan_camera::image> developed = korvan_camera::error_info();
    std::string damage;
    try {
        korvan_camera::raw_file file = open_raw(source, io);
        // Development and the damage note run unlocked; the lock is back before `file` is
        // destroyed.
        py::gil_scoped_release unlocked;
        developed = korvan_camera::catch_failure([&] { return korvan_camera::develop_raw(file, options, m.module()); });
        damage = damage_note(file);
    } catch (const korvan_camera::failure &f) {
        // open_raw throws its failure while the development returns one; both end in `developed`
        // and meet the one check below.
        developed = f.value();
    }
    if (!developed) throw_error(developed.error());
    korvan_camera::image &picture = developed.value();
    if (blue_first) {
        py::gil_scoped_release unlocked;
        korvan_camera::with_sample_type(picture.depth, [&](auto sample) {
            using T = decltype(sample);
            T *p = picture.data<T>();
            // Walks the picture as one stretch of pixels, so it relies on three channels and on
            // rows without gaps. R, G, B becomes B, G, R in place.
            for (size_t i = 0, n = size_t(picture.width) * size_t(picture.height); i < n; ++i, p += 3)
                std::swap(p[0], p[2]);
        });
    }
    return py::make_tuple(array_of(std::move(picture)), damage);
}

void write_picture(const std::string &path, const py::array &picture, const std::string &format,
                   int png_compression, int quality, bool force, const std::string &space, const py::object &shot) {
    korvan_camera::picture_notes notes;
    notes.space = space == "srgb"          ? korvan_camera::colour_space::srgb
                  : space == "linear-srgb" ? korvan_camera::colour_space::linear_srgb
                                           : korvan_camera::colour_space::unknown;
    if (!shot.is_none()) {
        const py::dict d = shot.cast<py::dict>();
        // The seven values are required: a missing key raises KeyError before the file is written.
        notes.has_shot = true;
        notes.shot = {d["make"].cast<std::string>(), d["model"].cast<std::string>(), d["exposure_time"].cast<float>(),
                      d["f_number"].cast<float>(),   d["iso"].cast<float>(),           d["focal_length"].cast<float>(),
                      d["timestamp"].cast<long long>()};
    }
    notes.jpeg_quality = quality;
    // Names are compared exactly, and whatever is not png, tiff or jpeg is written as raw samples.
    const korvan_camera::file_format f = format == "png"    ? korvan_camera::file_format::png
                                         : format == "tiff" ? korvan_camera::file_format::tiff
                                         : format == "jpeg" ? korvan_camera::file_format::jpeg
                                                            : korvan_camera::file_format::raw;
    korvan_camera::io_options io;
    io.png_compression = png_compression;
    io.force = force;
    // The array's rows are written where they lie (the caller checked that
    // the samples of a row are packed); the array stays referenced by the
    // caller while the lock is released.
    const korvan_camera::picture_view rows(static_cast<const uint8_t *>(picture.data()), int64_t(picture.strides(0)),
                                           int32_t(picture.shape(1)), int32_t(picture.shape(0)),
                                           picture.ndim() == 2 ? 1 : int(picture.shape(2)),
                                           picture.itemsize() == 1 ? 8 : 16);
    korvan_camera::result<bool> written = korvan_camera::error_info();
    {
        py::gil_scoped_release unlocked;
        written = korvan_camera::catch_failure([&] {
            korvan_camera::write_picture(path, rows, f, io, notes);
            return true;
        });
    }
    if (!written) throw_error(written.error());
}

}  // namespace korvan_python
