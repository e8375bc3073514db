// The filter module as a host sees it: loaded by path, reached through its
// single export.
#pragma once

#include <stdint.h>

#include <string>

#include "host/korvan_host.h"
#include "korvan_img_filter.h"

namespace korvan_cli {

class module_host {
public:
    // Loads the module where module_places() says (the host library's
    // order: $KORVAN_MODULE, the installed folder, beside this program):
    // the fastest variant this processor runs, or the one forced by
    // force_variant or $KORVAN_VARIANT. Throws cli_error (exit_no_module) when it cannot be
    // loaded or lacks the export.
    static const module_host &get();
    // The variant to load ("avx1", "avx2", "avx512"); overrides
    // $KORVAN_VARIANT. Has an effect only before the first get().
    static void force_variant(const std::string &name);

    // The file loaded, and the name of its variant.
    const std::string &path() const { return module_.path(); }
    const char *variant() const { return korvan_host::variant_name(module_.loaded_variant()); }
    // The same module for the stripe-parallel runner.
    const korvan_host::module &runner_module() const { return module_; }
    transform_selector selector(int slot) const { return module_.selector(slot); }

    // Asks the selector of slot for a conversion of a width x height frame
    // from src_fourcc to dst_fourcc: the transform bound to that pair of
    // types, false when the slot is empty or the selector refuses.
    korvan_host::prepared_transform select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc, int32_t width,
                                           int32_t height) const;

    // As select, but a refusal is a cli_error (exit_unsupported) that names
    // the pair and the slot.
    korvan_host::prepared_transform require(int slot, uint32_t dst_fourcc, uint32_t src_fourcc, int32_t width,
                                            int32_t height) const;

private:
    module_host() = default;
    korvan_host::module module_;
};

// Where the program looks for the module: $KORVAN_MODULE, or for an
// installed program lib/korvan_img_filter/ beside its folder, or the folder
// of the running executable (korvan_host::locate_module).
korvan_host::module_search module_places();

}  // namespace korvan_cli
