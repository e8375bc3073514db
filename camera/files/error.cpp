/*
 * Turns an error kind into its enumerator's spelling, a string literal that callers must not free.
 */
#include "camera/files/error.h"

namespace korvan_camera {

const char *error_kind_name(error_kind kind) {
    switch (kind) {
        case error_kind::none: return "none";
        case error_kind::invalid_argument: return "invalid_argument";
        case error_kind::read_failed: return "read_failed";
        case error_kind::unsupported_input: return "unsupported_input";
        case error_kind::too_large: return "too_large";
        case error_kind::write_failed: return "write_failed";
        case error_kind::refused: return "refused";
    }
    // Reached only by a value outside the enumerators, such as error_kind(99), so the result is
    // never null.
    return "unknown";
}

}  // namespace korvan_camera
