/*
 * Keeps one filter module for the whole process and hands out its conversions. The first call of
 * get() finds and loads the module, using the variant name stored beforehand by force_variant;
 * later calls return the same host. Conversions are then asked for through select, which may
 * return an empty result, or require, which turns that into an error.
 */
#include "tools/module_host.h"

#include <stdlib.h>

#include "camera/frames/frames.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"

namespace korvan_cli {

korvan_host::module_search module_places() {
    korvan_host::module_search where;
#ifdef KORVAN_MODULE_INSTALLED_DIR
    // An installed program keeps the module in its own folder under lib/.
    where.installed = KORVAN_MODULE_INSTALLED_DIR;
#endif
    return where;
}

namespace {

// An empty name means that no variant was forced. Being local to the function, the string is
// constructed on first use, whatever the order of static initialisation.
std::string &forced_variant() {
    static std::string name;
    return name;
}

}  // namespace

void module_host::force_variant(const std::string &name) { forced_variant() = name; }

const module_host &module_host::get() {
    // The language runs this initialiser once even when several threads arrive together. If it
    // throws, host stays unset and the next get() tries the load again.
    static const module_host host = [] {
        module_host h;
        korvan_host::module_search where = module_places();
        where.variant = forced_variant();
        const korvan_host::status loaded = h.module_.load_found(where);
        const char *env = getenv("KORVAN_VARIANT");
        // A variable that is set but empty counts as not set.
        const bool forced = !where.variant.empty() || (env != nullptr && *env != '\0');
        // The hint only where the module was looked for, not named.
        const char *named = getenv("KORVAN_MODULE");
        const bool hint = loaded.kind() == korvan_host::error_kind::module_not_found && !forced &&
                          (named == nullptr || *named == '\0');
        if (!loaded) throw cli_error(exit_no_module, loaded.message() + (hint ? " (set KORVAN_MODULE to its path)" : ""));
        return h;
    }();
    return host;
}

korvan_host::prepared_transform module_host::select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc,
                                                    int32_t width, int32_t height) const {
    // Source and destination share one size, so a transform obtained here never resizes.
    return module_.prepare(slot, img_type{dst_fourcc, width, height, 0}, img_type{src_fourcc, width, height, 0});
}

korvan_host::prepared_transform module_host::require(int slot, uint32_t dst_fourcc, uint32_t src_fourcc,
                                                     int32_t width, int32_t height) const {
    const korvan_host::prepared_transform fn = select(slot, dst_fourcc, src_fourcc, width, height);
    if (!fn)
        throw cli_error(exit_unsupported, korvan_camera::refusal_message(slot, dst_fourcc, src_fourcc, width, height));
    return fn;
}

}  // namespace korvan_cli
