#include "tools/module_host.h"

#include <stdlib.h>

#include <filesystem>

#include "camera/frames/frames.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"

#ifndef KORVAN_MODULE_FILE_NAME
#define KORVAN_MODULE_FILE_NAME "korvan_img_filter_dll_avx1.so"
#endif

namespace korvan_cli {

std::string module_location() {
    const char *env = getenv("KORVAN_MODULE");
    if (env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return KORVAN_MODULE_FILE_NAME;
    const std::filesystem::path beside = exe.parent_path() / KORVAN_MODULE_FILE_NAME;
#ifdef KORVAN_MODULE_INSTALLED_DIR
    // An installed program keeps the module in its own folder under lib/.
    const std::filesystem::path installed =
        exe.parent_path() / KORVAN_MODULE_INSTALLED_DIR / KORVAN_MODULE_FILE_NAME;
    if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
        return installed.lexically_normal().string();
#endif
    return beside.string();
}

namespace {

std::string &forced_variant() {
    static std::string name;
    return name;
}

}  // namespace

void module_host::force_variant(const std::string &name) { forced_variant() = name; }

const module_host &module_host::get() {
    static const module_host host = [] {
        module_host h;
        const char *env = getenv("KORVAN_VARIANT");
        const std::string forced = !forced_variant().empty() ? forced_variant() : env ? env : "";
        const korvan_host::status loaded =
            h.module_.load_best_variant(module_location(), korvan_host::detect_cpu_support(), forced);
        if (!loaded)
            throw cli_error(exit_no_module,
                            loaded.message() + (loaded.kind() == korvan_host::error_kind::module_not_found &&
                                                        forced.empty()
                                                    ? " (set KORVAN_MODULE to its path)"
                                                    : ""));
        return h;
    }();
    return host;
}

korvan_host::prepared_transform module_host::select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc,
                                                    int32_t width, int32_t height) const {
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
