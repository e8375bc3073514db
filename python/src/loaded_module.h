// The module a Python process works with, and the runners that run its
// frames: the host's runner cache, so that Python threads that convert at
// the same time each have a runner of their own, and calls with a thread
// count used before reuse its threads.
#pragma once

#include <stdexcept>
#include <string>

#include "host/korvan_host.h"

namespace korvan_python {

// Thrown for failures of the module or of a file it works on; Python sees
// korvan.KorvanError.
struct korvan_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class loaded_module {
public:
    // Loads the module the host's search order finds (see
    // korvan_host::locate_module): `given` when not empty, else
    // KORVAN_MODULE, else the installed module or the build tree's, by
    // folders relative to the package's extension; the fastest variant the
    // processor runs, unless the path names one. Throws korvan_error when
    // nothing can be loaded, a variant this processor cannot run included.
    // `variant` ("" for the processor's choice) forces one, as
    // KORVAN_VARIANT does.
    loaded_module(const std::string &given, const std::string &installed, const std::string &build_tree,
                  const std::string &variant);
    // The file at `path` itself.
    explicit loaded_module(const std::string &path);
    loaded_module(const loaded_module &) = delete;
    loaded_module &operator=(const loaded_module &) = delete;

    const std::string &path() const { return module_.path(); }
    const korvan_host::module &module() const { return module_; }
    // A runner of `threads` threads for the length of one call.
    korvan_host::runner_cache::lease borrow(unsigned threads);

private:
    korvan_host::module module_;
    korvan_host::runner_cache runners_{module_};
};

}  // namespace korvan_python
