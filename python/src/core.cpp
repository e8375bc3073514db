// korvan._core: the module's slots on numpy arrays. The package's Python
// layer checks the arrays and names the formats; this layer turns the
// arrays into image buffers and runs the frames with the interpreter lock
// released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "camera/frames/raw_layout.h"
#include "camera/raw/develop_settings.h"
#include "formats/format_registry.h"
#include "python/src/develop_calls.h"
#include "python/src/frame_calls.h"
#include "python/src/unpack.h"
#include "python/src/loaded_module.h"

namespace py = pybind11;
using namespace korvan_python;

namespace {

using module_ptr = std::shared_ptr<loaded_module>;

// Planes of the caller's arrays, each given as (array, byte offset of row 0,
// row stride in bytes). The arrays are kept alive by the caller for the call.
frame_ref frame_of(uint32_t fourcc, int32_t width, int32_t height, const py::list &planes, bool writable) {
    frame_ref f;
    f.fourcc = fourcc;
    f.width = width;
    f.height = height;
    for (const py::handle item : planes) {
        // Both borrows skip any type check or conversion, so every item must already be a tuple
        // holding a real numpy array. A conversion could make a copy, and the filter would then
        // write into the copy instead of the caller's array. Only a pointer is kept in f; a drops
        // its reference at the end of each pass.
        const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        py::array a = py::reinterpret_borrow<py::array>(t[0]);
        // mutable_data() throws if numpy has marked the array read-only, so such a destination is
        // refused before a filter starts. Sources go through data(), which has no such check; the
        // const_cast is there because frame_ref has one pointer type for both directions.
        uint8_t *data = writable ? static_cast<uint8_t *>(a.mutable_data())
                                 : static_cast<uint8_t *>(const_cast<void *>(a.data()));
        // Offset and stride are signed 64-bit byte counts, so a flipped view can be described.
        // With 480 rows of 640 bytes, bottom row first, the offset is 479 x 640 = 306560 and the
        // stride is -640.
        f.planes.push_back({data + t[1].cast<int64_t>(), t[2].cast<int64_t>()});
    }
    return f;
}

// None takes the CPU count the process may use; a number must lie in 1..1024 or the caller gets a
// ValueError. It is read as a signed long and converted only after the range check, since -1
// turned straight into unsigned would be 4294967295 threads.
unsigned thread_count(py::object threads) {
    if (threads.is_none()) return korvan_host::hardware_threads();
    const long n = threads.cast<long>();
    if (n < 1 || n > 1024) throw py::value_error("threads must be 1 to 1024 (or None for every CPU the process may use)");
    return unsigned(n);
}

// Common path of the four filter functions below. They build their frames and parameters from
// Python objects first, so that what arrives here is plain pointers and numbers, apart from
// threads, and the frame can run without the interpreter lock.
void run(loaded_module &m, py::object threads, int slot, const frame_ref &dst, const frame_ref &src, int order,
         const slot_call &call) {
    // This reads a Python object and may raise, so it has to come before the lock is released.
    const unsigned n = thread_count(threads);
    // From here to the end of the function no Python object may be touched. The destructor takes
    // the lock back on return and also when run_frame() throws, so the exception is translated
    // with the lock held, and threads, a parameter, is released only after that.
    py::gil_scoped_release unlocked;
    run_frame(m, n, slot, dst, src, packed_order(order), call);
}

void demosaic_hq(loaded_module &m, py::object threads, uint32_t dst_fourcc, const py::list &dst_planes,
                 uint32_t src_fourcc, const py::list &src_planes, int32_t width, int32_t height,
                 py::object matrix, float contrast, float brightness, float saturation, float hue,
                 std::array<float, 3> gains, int order) {
    // Zero-initialised, so with matrix None the colour matrix stays all zero and its enable flag
    // stays 0.
    color_params p{};
    if (!matrix.is_none()) {
        const std::vector<float> v = matrix.cast<std::vector<float>>();
        if (v.size() != 9) throw py::value_error("the colour matrix needs 9 entries");
        // The nine entries are taken row by row: entry 5 goes to row 5 / 3 = 1, column 5 % 3 = 2.
        for (int i = 0; i < 9; ++i) p.color_matrix[i / 3][i % 3] = v[size_t(i)];
        p.color_matrix_enabled = 1;
    }
    p.contrast = contrast;
    p.brightness = brightness;
    p.saturation = saturation;
    p.hue = hue;
    p.gain_r = gains[0];
    p.gain_g = gains[1];
    p.gain_b = gains[2];
    run(m, threads, korvan_slot_demosaic_hq, frame_of(dst_fourcc, width, height, dst_planes, true),
        frame_of(src_fourcc, width, height, src_planes, false), order,
        [p](korvan_host::runner &r, const korvan_host::prepared_transform &t, const img_buffer &d,
            const img_buffer &s, const korvan_host::stripe_sink *sink) {
            return sink ? r.demosaic_hq(t, d, s, p, *sink) : r.demosaic_hq(t, d, s, p);
        });
}

void demosaic_fast(loaded_module &m, py::object threads, uint32_t dst_fourcc, const py::list &dst_planes,
                   uint32_t src_fourcc, const py::list &src_planes, int32_t width, int32_t height,
                   py::object matrix, bool smooth_green, int order) {
    fast_demosaic_params p{};
    if (!matrix.is_none()) {
        // The cast refuses an entry that does not fit 16 bits, such as 40000, instead of wrapping
        // it. Unlike the matrix of demosaic_hq, this one stays a flat run of nine.
        const std::vector<int16_t> v = matrix.cast<std::vector<int16_t>>();
        if (v.size() != 9) throw py::value_error("the matrix needs 9 entries");
        for (int i = 0; i < 9; ++i) p.matrix[i] = v[size_t(i)];
        p.apply_matrix = 1;
    }
    p.smooth_green = smooth_green ? 1 : 0;
    run(m, threads, korvan_slot_demosaic_fast, frame_of(dst_fourcc, width, height, dst_planes, true),
        frame_of(src_fourcc, width, height, src_planes, false), order,
        [p](korvan_host::runner &r, const korvan_host::prepared_transform &t, const img_buffer &d,
            const img_buffer &s, const korvan_host::stripe_sink *sink) {
            return sink ? r.demosaic_fast(t, d, s, p, *sink) : r.demosaic_fast(t, d, s, p);
        });
}

void plane_filter(loaded_module &m, py::object threads, uint32_t fourcc, const py::list &dst_planes,
                  const py::list &src_planes, int32_t width, int32_t height, int32_t sharpen, int32_t denoise) {
    // One FourCC serves both frames because this filter does not change the format. The caller has
    // no channel order to choose, so 0 is passed, and the sink argument is ignored.
    run(m, threads, korvan_slot_plane_filter, frame_of(fourcc, width, height, dst_planes, true),
        frame_of(fourcc, width, height, src_planes, false), 0,
        [sharpen, denoise](korvan_host::runner &r, const korvan_host::prepared_transform &t, const img_buffer &d,
            const img_buffer &s, const korvan_host::stripe_sink *) {
            // Neither value is range-checked in this function. effective_sharpen_level() in
            // plane_filter.h maps everything outside 0..14 to 0, so level 15 means no sharpening,
            // not the strongest.
            return r.plane_filter(t, d, s, sharpen, denoise);
        });
}

void yuv_to_rgb(loaded_module &m, py::object threads, uint32_t dst_fourcc, const py::list &dst_planes,
                uint32_t src_fourcc, const py::list &src_planes, int32_t width, int32_t height, int order) {
    run(m, threads, korvan_slot_yuv_to_rgb, frame_of(dst_fourcc, width, height, dst_planes, true),
        frame_of(src_fourcc, width, height, src_planes, false), order,
        [](korvan_host::runner &r, const korvan_host::prepared_transform &t, const img_buffer &d,
            const img_buffer &s, const korvan_host::stripe_sink *sink) {
            return sink ? r.yuv_to_rgb(t, d, s, *sink) : r.yuv_to_rgb(t, d, s);
        });
}

}  // namespace

PYBIND11_MODULE(_core, mod) {
    mod.doc() = "The korvan filter module's transforms on numpy arrays (the package korvan wraps these).";
    // Static because the translator below is a plain function pointer that cannot capture, and it
    // still uses this object long after module initialisation has returned.
    static py::exception<korvan_error> error(mod, "KorvanError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            // Only korvan_error is caught. Any other exception leaves the translator again, and
            // pybind11 offers it to the next one, which is how std::invalid_argument still reaches
            // Python as ValueError.
            if (p) std::rethrow_exception(p);
        } catch (const korvan_error &e) {
            error(e.what());
        }
    });

    // The holder is a shared_ptr because found() and the unpickling function return one; pybind11
    // needs the holder type to match.
    py::class_<loaded_module, module_ptr>(mod, "Module", "A loaded filter module file.")
        .def(py::init<const std::string &>(), py::arg("path"),
             "Loads the filter module file at `path` (the variant its name says; one this\n"
             "processor cannot run is refused).")
        .def_static(
            "found",
            [](const std::string &given, const std::string &installed, const std::string &build_tree,
               const std::string &variant) {
                return std::make_shared<loaded_module>(given, installed, build_tree, variant);
            },
            py::arg("given"), py::arg("installed"), py::arg("build_tree"), py::arg("variant"),
            "Loads the module the host's search order finds: `given`, else KORVAN_MODULE, else the\n"
            "installed module or the build tree's (folders relative to this extension), the\n"
            "fastest variant this processor runs unless `variant` (or KORVAN_VARIANT) names one.")
        .def_property_readonly("path", &loaded_module::path, "The file the module was loaded from.")
        .def_property_readonly(
            "variant", [](const loaded_module &m) { return std::string(korvan_host::variant_name(m.module().loaded_variant())); },
            "The module's instruction-set variant: avx1, avx2 or avx512.")
        // Pickled by path: a process that unpickles it loads that file.
        .def(py::pickle([](const loaded_module &m) { return py::make_tuple(m.path()); },
                        [](const py::tuple &t) {
                            // The size is checked before t[0] is read. The search arguments of
                            // found() are not part of the state, so unpickling does not repeat the
                            // search.
                            if (t.size() != 1) throw std::invalid_argument("a korvan.Module is pickled as its path");
                            return std::make_shared<loaded_module>(t[0].cast<std::string>());
                        }))
        .def("__repr__", [](const loaded_module &m) { return "korvan.Module(" + py::repr(py::str(m.path())).cast<std::string>() + ")"; });

    // The same function thread_count() uses for None, so Python can see the number that None
    // stands for.
    mod.def("affinity_threads", &korvan_host::hardware_threads, "The CPUs this process may run on.");
    // These functions are bound without argument names, so Python must pass everything by
    // position, in the order of the C++ parameters. Reordering parameters here means changing the
    // Python callers as well.
    mod.def("demosaic_hq", &demosaic_hq);
    mod.def("demosaic_fast", &demosaic_fast);
    mod.def("plane_filter", &plane_filter);
    mod.def("yuv_to_rgb", &yuv_to_rgb);
    mod.def("unpack", &unpack_mosaic);
    mod.def("develop", [](loaded_module &m, const py::object &source, py::object threads, uint64_t max_pixels,
                          bool blue_first, const py::dict &settings) {
        // The settings by the names of korvan.develop(), already checked
        // for their kinds; the camera library checks their ranges.
        korvan_camera::develop_options o;
        // A missing key raises KeyError, so the dictionary must hold every setting read below,
        // including those the chosen mode does not use. Any word other than the four listed
        // selects the gains given in the settings.
        const std::string wb = settings["wb"].cast<std::string>();
        o.white_balance = wb == "camera"     ? korvan_camera::colour_source::camera
                          : wb == "none"     ? korvan_camera::colour_source::none
                          : wb == "daylight" ? korvan_camera::colour_source::daylight
                          : wb == "auto"     ? korvan_camera::colour_source::automatic
                                             : korvan_camera::colour_source::given;
        // Read whatever wb says. The cast to std::array accepts exactly three entries;
        // camera_to_rgb and crop likewise need exactly nine and four.
        o.gains = settings["gains"].cast<std::array<float, 3>>();
        // The words of the settings table (develop_settings.h), already
        // checked against it.
        using korvan_camera::setting_choice;
        using korvan_camera::setting_names;
        // Takes two spellings: name is looked up in the settings table, with a hyphen as in
        // wb-stage, and key in the dictionary, with an underscore as in wb_stage.
        const auto choice = [&](const char *name, const char *key) {
            return setting_choice(name, settings[key].cast<std::string>(), setting_names::keywords);
        };
        // This choice is compared with a bare number, where the other three go through a named
        // conversion function, so it depends directly on what setting_choice() returns for each
        // word.
        o.gains_in_demosaic = choice("wb-stage", "wb_stage") == 1;
        // None leaves the default of develop_options in place.
        if (!settings["demosaic"].is_none()) o.demosaic = korvan_camera::demosaic_named(choice("demosaic", "demosaic"));
        o.denoise = settings["denoise"].cast<int>();
        o.sharpen = settings["sharpen"].cast<int>();
        const std::string matrix = settings["matrix"].cast<std::string>();
        o.matrix = matrix == "camera" ? korvan_camera::colour_source::camera
                   : matrix == "none" ? korvan_camera::colour_source::none
                                      : korvan_camera::colour_source::given;
        o.camera_to_rgb = settings["camera_to_rgb"].cast<std::array<float, 9>>();
        o.exposure = settings["exposure"].cast<float>();
        o.highlights = korvan_camera::highlights_named(choice("highlights", "highlights"));
        o.contrast = settings["contrast"].cast<float>();
        o.brightness = settings["brightness"].cast<float>();
        o.saturation = settings["saturation"].cast<float>();
        o.hue = settings["hue"].cast<float>();
        o.linear = settings["linear"].cast<bool>();
        o.depth = settings["depth"].cast<int>();
        o.half = settings["half"].cast<bool>();
        const std::array<int32_t, 4> crop = settings["crop"].cast<std::array<int32_t, 4>>();
        o.crop = {crop[0], crop[1], crop[2], crop[3]};
        o.mode = korvan_camera::pipeline_named(choice("pipeline", "pipeline"));
        // Set before the check below, which looks at the options as a whole.
        o.threads = thread_count(threads);
        // Out-of-range values named as keywords.
        const korvan_camera::status checked = korvan_camera::check_develop_options(o, setting_names::keywords);
        if (!checked) throw std::invalid_argument(checked.error().message());
        korvan_camera::io_options io;
        io.max_pixels = max_pixels;
        io.max_memory = settings["max_memory"].cast<uint64_t>();
        io.accept_damaged = settings["accept_damaged"].cast<bool>();
        // As korvan-filter develop counts it.
        io.working_bytes_per_pixel = korvan_camera::develop_working_bytes(o);
        // The interpreter lock is still held at this point, unlike in run(), and source is passed
        // on as a Python object.
        return develop_raw(m, source, o, io, blue_first);
    });
    mod.def("develop_settings", [] {
        // The settings table, for develop()'s keywords.
        py::list out;
        for (const korvan_camera::develop_setting &s : korvan_camera::develop_settings()) {
            py::dict d;
            // Uses the keyword spelling, as the error messages of develop() do, so the names in
            // both agree.
            d["name"] = korvan_camera::setting_label(s.name, korvan_camera::setting_names::keywords);
            d["choices"] = py::tuple(py::cast(s.choices));
            d["low"] = s.low;
            d["high"] = s.high;
            d["whole"] = s.whole;
            d["default"] = s.fallback;
            d["help"] = s.help;
            out.append(d);
        }
        return out;
    });
    mod.def("write_picture", &write_picture);
    mod.def("raw_info", &raw_info);
    // The constructor has no defaults or argument names, so all three arguments are required and
    // positional.
    py::class_<raw_handle>(mod, "RawHandle", "A raw file opened once (korvan.RawFile wraps it).")
        .def(py::init<const py::object &, uint64_t, bool>())
        .def("metadata", &raw_handle::metadata)
        .def("sensor_frame", &raw_handle::sensor_frame)
        .def("levels", &raw_handle::levels)
        .def("damage", &raw_handle::damage);
    mod.def("raw_row_bytes", [](const std::string &layout, int32_t width) {
        const korvan_camera::raw_format_info *info = korvan_camera::find_raw_format(layout);
        // The lookup gives null for an unknown name, so this must stay ahead of the use of info.
        if (info == nullptr) throw py::value_error("unknown raw layout " + layout);
        korvan_camera::raw_layout l;
        l.format = info->format;
        // The size of one row is the size of a frame one row high. Only the format of l is set;
        // its other fields keep their defaults.
        return korvan_camera::raw_frame_bytes(l, width, 1);
    });
    // Built once at import as (name, fixed bits) pairs, in the order of the C++ table.
    py::list layouts;
    for (const korvan_camera::raw_format_info &f : korvan_camera::raw_formats)
        layouts.append(py::make_tuple(f.name, f.fixed_bits));
    mod.attr("raw_layouts") = layouts;
    // Bayer colour orders by name, with their FourCCs at 8 and 16 bits.
    py::list orders;
    for (const korvan::bayer_order &o : korvan::bayer_orders) orders.append(py::make_tuple(o.name, o.fourcc8, o.fourcc16));
    mod.attr("bayer_orders") = orders;
    // For example 0x30303859 reads, from its lowest byte, 59 38 30 30, which is Y800. The
    // std::string copies the characters, so the result does not depend on the lifetime of what
    // fourcc_text() returned.
    mod.def("fourcc_text", [](uint32_t code) { return std::string(korvan::fourcc_text(code).text); },
            "The four characters of a FourCC, lowest byte first.");
}
