#include "gstreamer/element_core.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace korvan_gst {

void install_core_properties(GObjectClass *klass) {
    g_object_class_install_property(
        klass, core_prop_module,
        g_param_spec_string("module", "Module",
                            "Path of the filter module to load when the element starts (empty: "
                            "KORVAN_MODULE, else the module installed or built with the plugin)",
                            nullptr, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        klass, core_prop_threads,
        g_param_spec_uint("threads", "Threads",
                          "Threads converting each frame (0: one per CPU the process may run on; more than four "
                          "per CPU are cut to four per CPU); a change applies from the next frame",
                          0, 1024, 0,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));
}

bool element_core::set_property(guint id, const GValue *value) {
    switch (id) {
        case core_prop_module: {
            const char *path = g_value_get_string(value);
            module_path_ = path ? path : "";
            return true;
        }
        case core_prop_threads: threads_ = g_value_get_uint(value); return true;
        default: return false;
    }
}

bool element_core::get_property(guint id, GValue *value) const {
    switch (id) {
        case core_prop_module: g_value_set_string(value, module_path_.empty() ? nullptr : module_path_.c_str()); return true;
        case core_prop_threads: g_value_set_uint(value, threads_); return true;
        default: return false;
    }
}

std::string default_module_path() {
    const char *env = getenv("KORVAN_MODULE");
    if (env != nullptr && env[0] != '\0') return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&default_module_path), &info) == 0 || info.dli_fname == nullptr)
        return KORVAN_MODULE_NAME;
    gchar *dir = g_path_get_dirname(info.dli_fname);
    // Installed: lib/korvan_img_filter beside lib/gstreamer-1.0; in the
    // build tree: the build folder above the plugin's own.
    const char *relative[] = {KORVAN_MODULE_FROM_PLUGIN, KORVAN_MODULE_FROM_BUILD_PLUGIN};
    std::string found;
    for (const char *rel : relative) {
        gchar *path = g_build_filename(dir, rel, KORVAN_MODULE_NAME, nullptr);
        const bool exists = g_file_test(path, G_FILE_TEST_IS_REGULAR);
        if (found.empty() || exists) found = path;
        g_free(path);
        if (exists) break;
    }
    g_free(dir);
    return found;
}

bool element_core::start(GstElement *element) {
    GST_OBJECT_LOCK(element);
    const std::string path = module_path_.empty() ? default_module_path() : module_path_;
    GST_OBJECT_UNLOCK(element);
    const korvan_host::status s = module_.load_best_variant(path);
    if (!s.ok()) {
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("Cannot load the filter module %s", path.c_str()),
                          ("%s", s.message().c_str()));
        return false;
    }
    GST_CAT_INFO_OBJECT(category_, element, "filter module %s (%s)", module_.path().c_str(),
                    korvan_host::variant_name(module_.loaded_variant()));
    runner_.reset();
    return true;
}

void element_core::stop() {
    runner_.reset();
    module_ = korvan_host::module();
}

korvan_host::prepared_transform element_core::prepare(int slot, const img_type &dst, const img_type &src) const {
    if (!module_.loaded()) return {};
    return module_.prepare(slot, dst, src);
}

korvan_host::runner &element_core::runner_for_frame(GstElement *element) {
    GST_OBJECT_LOCK(element);
    const unsigned wanted = threads_ ? threads_ : korvan_host::hardware_threads();
    GST_OBJECT_UNLOCK(element);
    if (!runner_ || wanted != runner_threads_) {
        runner_.reset();
        runner_.reset(new korvan_host::runner(module_, wanted));
        runner_threads_ = wanted;
        GST_CAT_DEBUG_OBJECT(category_, element, "runner on %u threads", runner_->threads());
    }
    return *runner_;
}

}  // namespace korvan_gst
