// The module the camera library's tests run, loaded once: the build's AVX
// variant (KORVAN_MODULE_FILE, set by each test program's build).
#pragma once

#include <gtest/gtest.h>

#include "host/korvan_host.h"

namespace korvan_camera_test {

inline const korvan_host::module &test_module() {
    static const korvan_host::module m = [] {
        korvan_host::module loaded;
        const korvan_host::status s = loaded.load(KORVAN_MODULE_FILE);
        if (!s) ADD_FAILURE() << s.message();
        return loaded;
    }();
    return m;
}

}  // namespace korvan_camera_test
