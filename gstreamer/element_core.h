// element_core.h - what every element shares: the module it loads, the
// runner whose pool converts its frames, the "module" and "threads"
// properties, and the GObject plumbing of an element whose C++ state hangs
// off its instance.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>

#include <memory>
#include <string>
#include <type_traits>

#include "gstreamer/video_formats.h"
#include "host/korvan_host.h"

namespace korvan_gst {

// Property ids 1 and 2 of every element; each element's own follow.
enum core_property { core_prop_module = 1, core_prop_threads = 2, core_prop_first_free = 3 };

void install_core_properties(GObjectClass *klass);

class element_core {
public:
    // What the core logs goes to the element's own debug category.
    explicit element_core(GstDebugCategory *category) : category_(category) {}

    // Property access, called with the element's object lock held.
    bool set_property(guint id, const GValue *value);
    bool get_property(guint id, GValue *value) const;

    // READY -> PAUSED: loads the module where the host finds it (the
    // "module" property, else KORVAN_MODULE, else the module installed or
    // built with the plugin), as the fastest variant beside it that the
    // processor runs unless KORVAN_VARIANT forces one; a file of a variant
    // the processor cannot run is refused. Posts an element error and
    // returns false when the module cannot be loaded.
    bool start(GstElement *element);
    void stop();

    // The selector's answer for a pair (refused also when no module is loaded).
    korvan_host::prepared_transform prepare(int slot, const img_type &dst, const img_type &src) const;

    // The runner for the next frame, from the host's runner cache: another
    // one when the "threads" property changed since the last frame. Null,
    // with an element error posted, when the system refused memory. Called
    // from the streaming thread only.
    korvan_host::runner *runner_for_frame(GstElement *element);

private:
    GstDebugCategory *category_;
    std::string module_path_;  // property; empty: found beside the plugin
    unsigned threads_ = 0;     // property; 0: the CPUs the process may run on
    korvan_host::module module_;
    std::unique_ptr<korvan_host::runner_cache> runners_;
    korvan_host::runner_cache::lease lease_;
    unsigned lease_threads_ = 0;
};

// Path of the module the plugin loads when no "module" property is set.
std::string default_module_path();

// Flags of the element properties that may change while frames flow.
constexpr GParamFlags live_property_flags =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE);

// The GType of an enum property's values, registered under `name` when it
// is first asked for; `type` holds it (0 until then).
GType registered_enum(GType *type, const char *name, const GEnumValue *values);

// A live float property whose nick is its name.
void install_float_property(GObjectClass *klass, guint id, const char *name, const char *blurb, float lo, float hi,
                            float def);

// The plane filter's live "sharpen" (0 to 14) and "denoise" (0 to 25)
// properties, 0 by default, with the element's own blurbs.
void install_filter_properties(GObjectClass *klass, guint sharpen_id, const char *sharpen_blurb, guint denoise_id,
                               const char *denoise_blurb);

// The element's names for gst-inspect, the library's developers its authors.
void set_element_metadata(GstElementClass *klass, const char *long_name, const char *classification,
                          const char *description);

// The element's "sink" and "src" pad templates, always present; takes both
// caps.
void add_pad_templates(GstElementClass *klass, GstCaps *sink, GstCaps *src);

// Maps the input and output frames of a GstVideoFilter's transform as
// negotiated; false, with an element error posted, when a buffer does not
// hold its frame.
bool map_filter_frames(GstVideoFilter *filter, GstBuffer *inbuf, GstBuffer *outbuf, mapped_frame &in,
                       mapped_frame &out);

// GST_FLOW_OK for a frame whose conversion returned `s`; otherwise
// GST_FLOW_ERROR, with a stream error of the element's `failure` text posted.
GstFlowReturn frame_flow(GstElement *element, const korvan_host::status &s, const char *failure);

// What every element's C++ state starts from. An element's state adds its
// own members and hides these hooks where it needs them.
struct element_state {
    explicit element_state(GstDebugCategory *category) : core(category) {}
    element_core core;

    // The element's own properties, called with the object lock held:
    // false for an id that is not one of them.
    bool set_property(guint, const GValue *) { return false; }
    bool get_property(guint, GValue *) const { return false; }
    // After a property was set, with the object lock released.
    void property_set(GstBaseTransform *) {}
    // When the element stops: forgets what negotiation settled.
    void clear_stream(GstElement *) {}
};

// A settings field from a property's value and back, by the field's type;
// an int field holds the value of an enum property too.
inline void from_value(float &field, const GValue *value) { field = g_value_get_float(value); }
inline void from_value(unsigned &field, const GValue *value) { field = g_value_get_uint(value); }
inline void from_value(int &field, const GValue *value) {
    field = G_VALUE_HOLDS_ENUM(value) ? g_value_get_enum(value) : g_value_get_int(value);
}
inline void from_value(bool &field, const GValue *value) { field = g_value_get_boolean(value); }
inline void to_value(float field, GValue *value) { g_value_set_float(value, field); }
inline void to_value(unsigned field, GValue *value) { g_value_set_uint(value, field); }
inline void to_value(int field, GValue *value) {
    if (G_VALUE_HOLDS_ENUM(value))
        g_value_set_enum(value, field);
    else
        g_value_set_int(value, field);
}
inline void to_value(bool field, GValue *value) { g_value_set_boolean(value, field); }

// The state of an element with properties of its own, kept in `Settings`:
// Settings::with_field(settings, id, access) calls `access` with the field
// of property `id`, and returns false for an id that is not one of them.
template <typename Settings>
struct settings_state : element_state {
    using element_state::element_state;
    Settings settings;

    bool set_property(guint id, const GValue *value) {
        return Settings::with_field(settings, id, [value](auto &field) { from_value(field, value); });
    }
    bool get_property(guint id, GValue *value) const {
        return Settings::with_field(settings, id, [value](const auto &field) { to_value(field, value); });
    }
    // The properties a frame is converted with, copied under the object
    // lock.
    Settings frame_settings(GstElement *element) const {
        GST_OBJECT_LOCK(element);
        const Settings copy = settings;
        GST_OBJECT_UNLOCK(element);
        return copy;
    }
};

// The instance and class structures of an element: the parent's, then the
// element's state, made in instance init and deleted in finalize.
template <typename Parent, typename State>
struct element_instance {
    Parent parent;
    State *state;
};
template <typename ParentClass>
struct element_class {
    ParentClass parent_class;
};

// The GObject and GstBaseTransform functions every element has alike, for
// an element_instance type.
template <typename Instance>
class element_glue {
public:
    using state_type = std::remove_pointer_t<decltype(Instance::state)>;

    static state_type &state_of(gpointer self) { return *static_cast<Instance *>(self)->state; }
    static GstBaseTransformClass *parent_transform_class() { return GST_BASE_TRANSFORM_CLASS(parent_class_); }

    // Class init: the element's debug category, the property functions,
    // finalize, start and stop, the "module" and "threads" properties;
    // output buffers are never the input ones.
    static void init_class(gpointer klass, GstDebugCategory *&category, const char *name, const char *description) {
        GST_DEBUG_CATEGORY_INIT(category, name, 0, description);
        category_ = category;
        parent_class_ = g_type_class_peek_parent(klass);
        GObjectClass *gobject = G_OBJECT_CLASS(klass);
        gobject->set_property = set_property;
        gobject->get_property = get_property;
        gobject->finalize = finalize;
        install_core_properties(gobject);
        GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
        trans->start = start;
        trans->stop = stop;
        trans->passthrough_on_same_caps = FALSE;
    }
    static void init_instance(Instance *self) { self->state = new state_type(category_); }

protected:
    // decide_allocation, with the query made ready by `Prepare` first.
    template <void (*Prepare)(GstQuery *)>
    static gboolean decide_allocation(GstBaseTransform *trans, GstQuery *query) {
        Prepare(query);
        return parent_transform_class()->decide_allocation(trans, query);
    }

private:
    static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
        state_type &st = state_of(object);
        GST_OBJECT_LOCK(object);
        const bool known = st.core.set_property(id, value) || st.set_property(id, value);
        GST_OBJECT_UNLOCK(object);
        if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        st.property_set(GST_BASE_TRANSFORM(object));
    }
    static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
        const state_type &st = state_of(object);
        GST_OBJECT_LOCK(object);
        const bool known = st.core.get_property(id, value) || st.get_property(id, value);
        GST_OBJECT_UNLOCK(object);
        if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    static void finalize(GObject *object) {
        delete static_cast<Instance *>(static_cast<gpointer>(object))->state;
        G_OBJECT_CLASS(parent_class_)->finalize(object);
    }
    static gboolean start(GstBaseTransform *trans) { return state_of(trans).core.start(GST_ELEMENT(trans)); }
    static gboolean stop(GstBaseTransform *trans) {
        state_type &st = state_of(trans);
        st.clear_stream(GST_ELEMENT(trans));
        st.core.stop();
        return TRUE;
    }

    static inline gpointer parent_class_ = nullptr;
    static inline GstDebugCategory *category_ = nullptr;
};

// The state of a GstVideoFilter element that runs one prepared transform
// (Base: element_state, or a settings_state).
template <typename Base = element_state>
struct filter_state : Base {
    using Base::Base;
    korvan_host::prepared_transform transform;  // for the negotiated formats
    void clear_stream(GstElement *) { transform = {}; }
};

// element_glue for the GstVideoFilter elements: output frames of their own
// (never in place), on 64-byte boundaries.
template <typename Instance>
class filter_glue : public element_glue<Instance> {
    using base = element_glue<Instance>;

public:
    static void init_class(gpointer klass, GstDebugCategory *&category, const char *name, const char *description) {
        base::init_class(klass, category, name, description);
        GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
        trans->set_caps = set_caps;
        trans->decide_allocation = base::template decide_allocation<align_allocation>;
    }

private:
    // GstVideoFilter takes an element without a transform_frame for one
    // that works in place; these write separate output frames.
    static gboolean set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
        if (!base::parent_transform_class()->set_caps(trans, incaps, outcaps)) return FALSE;
        gst_base_transform_set_in_place(trans, FALSE);
        return TRUE;
    }
};

}  // namespace korvan_gst
