// element_core.h - what the three elements share: the module they load, the
// runner whose pool converts their frames, and the "module" and "threads"
// properties.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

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

}  // namespace korvan_gst
