/*
 * Finds and loads the filter module when an element starts, lends a runner for its frames and lets
 * go of both at stop, next to the property, pad and error helpers that elements share. Start loads
 * module_ and then builds the runner cache on it; prepare asks the module during negotiation, and
 * runner_for_frame holds one lease from the cache from frame to frame. The module path and the
 * thread count are written under the object lock, so start and runner_for_frame take that lock
 * just long enough to read them.
 */
#include "gstreamer/element_core.h"

#include <new>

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

// False means the id is not a core one; the glue then offers it to the element's own properties,
// so an unknown id must not be swallowed here.
bool element_core::set_property(guint id, const GValue *value) {
    switch (id) {
        case core_prop_module: {
            // The string of a GValue may be null, which std::string cannot be assigned from; null
            // therefore becomes the empty path, meaning the usual search.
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
        // An empty path reads back as null, the default the property was installed with.
        case core_prop_module: g_value_set_string(value, module_path_.empty() ? nullptr : module_path_.c_str()); return true;
        case core_prop_threads: g_value_set_uint(value, threads_); return true;
        default: return false;
    }
}

namespace {

// Where the plugin looks for the module (the host's order): installed,
// lib/korvan_img_filter beside lib/gstreamer-1.0; in the build tree, the
// build folder above the plugin's own.
korvan_host::module_search search_from_plugin(const std::string &given) {
    // The anchor is the address of a function compiled into this plugin, not into the application
    // that loads it.
    korvan_host::module_search where;
    where.given = given;
    where.anchor = reinterpret_cast<const void *>(&default_module_path);
    where.installed = KORVAN_MODULE_FROM_PLUGIN;
    where.build_tree = KORVAN_MODULE_FROM_BUILD_PLUGIN;
    return where;
}

}  // namespace

std::string default_module_path() { return korvan_host::locate_module(search_from_plugin("")); }

bool element_core::start(GstElement *element) {
    // The lock covers the read of module_path_ and is released before the file is searched for and
    // loaded. It must also be free before GST_ELEMENT_ERROR, because posting a message takes the
    // same non-recursive lock.
    GST_OBJECT_LOCK(element);
    const korvan_host::module_search where = search_from_plugin(module_path_);
    GST_OBJECT_UNLOCK(element);
    // This path serves the error text; load_found is given the search itself.
    const std::string path = korvan_host::locate_module(where);
    const korvan_host::status s = module_.load_found(where);
    if (!s.ok()) {
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("Cannot load the filter module %s", path.c_str()),
                          ("%s", s.message().c_str()));
        return false;
    }
    GST_CAT_INFO_OBJECT(category_, element, "filter module %s (%s)", module_.path().c_str(),
                        korvan_host::variant_name(module_.loaded_variant()));
    // If this allocation fails the element still starts, with a null cache; runner_for_frame then
    // gets no lease and reports the lack of memory at the first frame.
    runners_.reset(new (std::nothrow) korvan_host::runner_cache(module_));
    return true;
}

// Takes down in the reverse order of start: the lease comes from the cache and the cache was built
// on the module, so each goes before what it depends on. The empty lease also makes the first
// frame after a restart borrow anew, even at the same thread count.
void element_core::stop() {
    lease_ = korvan_host::runner_cache::lease();
    runners_.reset();
    module_ = korvan_host::module();
}

korvan_host::prepared_transform element_core::prepare(int slot, const img_type &dst, const img_type &src) const {
    if (!module_.loaded()) return {};
    return module_.prepare(slot, dst, src);
}

korvan_host::runner *element_core::runner_for_frame(GstElement *element) {
    GST_OBJECT_LOCK(element);
    const unsigned wanted = threads_;
    GST_OBJECT_UNLOCK(element);
    // The runner of the last frame serves as long as the thread count
    // stays; a new count takes one from the host's cache, which keeps the
    // threads of counts that come and go within its bound.
    if (!lease_ || wanted != lease_threads_) {
        // The old runner is given back before another is borrowed, and a borrow that fails or a
        // missing cache leaves the lease empty, which the check below reports.
        lease_ = korvan_host::runner_cache::lease();
        if (runners_) lease_ = runners_->borrow(wanted);
        // Recorded even when the borrow failed; the empty lease alone is enough to make the next
        // frame try again.
        lease_threads_ = wanted;
        if (lease_)
            GST_CAT_INFO_OBJECT(category_, element, "frames on %u threads%s", lease_->active_threads(),
                                wanted > korvan_host::thread_limit() ? " (the property is cut to four per CPU)" : "");
    }
    if (!lease_) {
        GST_ELEMENT_ERROR(element, RESOURCE, NO_SPACE_LEFT, ("Out of memory"),
                          ("no runner of %u threads for the frame", wanted));
        return nullptr;
    }
    // The runner belongs to lease_, so the pointer holds until a later call changes the lease or
    // stop clears it.
    return &*lease_;
}

GType registered_enum(GType *type, const char *name, const GEnumValue *values) {
    // Of several threads asking at once, one registers and the others wait for its result. GLib
    // keeps the name and the values array without copying them, so both must live as long as the
    // process.
    if (g_once_init_enter(type)) g_once_init_leave(type, g_enum_register_static(name, values));
    return *type;
}

void install_float_property(GObjectClass *klass, guint id, const char *name, const char *blurb, float lo, float hi,
                            float def) {
    g_object_class_install_property(klass, id, g_param_spec_float(name, name, blurb, lo, hi, def, live_property_flags));
}

void install_filter_properties(GObjectClass *klass, guint sharpen_id, const char *sharpen_blurb, guint denoise_id,
                               const char *denoise_blurb) {
    g_object_class_install_property(
        klass, sharpen_id, g_param_spec_int("sharpen", "Sharpen", sharpen_blurb, 0, 14, 0, live_property_flags));
    g_object_class_install_property(
        klass, denoise_id, g_param_spec_int("denoise", "Denoise", denoise_blurb, 0, 25, 0, live_property_flags));
}

void set_element_metadata(GstElementClass *klass, const char *long_name, const char *classification,
                          const char *description) {
    gst_element_class_set_static_metadata(klass, long_name, classification, description,
                                          "Korvan image-filter developers");
}

void add_pad_templates(GstElementClass *klass, GstCaps *sink, GstCaps *src) {
    gst_element_class_add_pad_template(klass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_element_class_add_pad_template(klass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
    // Each template took its own reference, so these calls drop the caller's two. A caller with
    // the same caps for both pads must pass two references.
    gst_caps_unref(sink);
    gst_caps_unref(src);
}

GstFlowReturn frame_flow(GstElement *element, const korvan_host::status &s, const char *failure) {
    if (s.ok()) return GST_FLOW_OK;
    GST_ELEMENT_ERROR(element, STREAM, FAILED, ("%s", failure), ("%s", s.message().c_str()));
    return GST_FLOW_ERROR;
}

// Frames are mapped here rather than by GstVideoFilter, which lets a
// buffer it cannot map through with a warning and an unconverted frame.
bool map_filter_frames(GstVideoFilter *filter, GstBuffer *inbuf, GstBuffer *outbuf, mapped_frame &in,
                       mapped_frame &out) {
    // The output is not tried when the input cannot be mapped, so a bad frame is reported once.
    return in.map(GST_ELEMENT(filter), "input", inbuf, GST_MAP_READ, filter->in_info) &&
           out.map(GST_ELEMENT(filter), "output", outbuf, GST_MAP_WRITE, filter->out_info);
}

}  // namespace korvan_gst
