/*
 * Turns command-line options into the layout and geometry of a raw input. raw_layout_of() settles
 * the format first, then the bit depth, then the levels, since each bounds the next.
 * raw_geometry_of() builds the same layout again to check stride, offset and frame against it.
 */
#include "tools/raw_layout_options.h"

#include "tools/cli_error.h"

namespace korvan_cli {

using namespace korvan_camera;

const std::vector<option_def> &raw_layout_options() {
    static const std::vector<option_def> options = {
        {"raw-format", true}, {"bits", true}, {"black", true}, {"white", true},
        {"stride", true},     {"offset", true}, {"frame", true}};
    return options;
}

raw_layout raw_layout_of(const parsed_args &a) {
    raw_layout layout;
    const std::string name = a.get("raw-format", "u8");
    const raw_format_info *info = find_raw_format(name);
    std::vector<std::string> names;
    for (const raw_format_info &f : raw_formats) names.push_back(f.name);
    if (info == nullptr) parse_choice(name, names, "--raw-format");  // throws, listing the names
    layout.format = info->format;
    if (info->fixed_bits != 0) {
        // For a format of fixed depth, --bits may repeat that depth; any other value is an error.
        if (a.has("bits") && parse_int(a.get("bits"), 1, 16, "--bits") != info->fixed_bits)
            throw usage_error("--raw-format " + name + " holds " + std::to_string(info->fixed_bits) +
                              "-bit samples; --bits does not apply");
        layout.bits = info->fixed_bits;
    } else {
        // Only the four listed texts pass parse_choice, so stoi gets a plain number.
        layout.bits = std::stoi(parse_choice(a.get("bits", "16"), {"10", "12", "14", "16"}, "--bits"));
    }
    // For 12 bits this is 4095, the default white; black may then be at most 4094.
    const long top = (1L << layout.bits) - 1;
    layout.white = uint32_t(parse_int(a.get("white", std::to_string(top)), 1, top, "--white"));
    layout.black = uint32_t(parse_int(a.get("black", "0"), 0, top - 1, "--black"));
    // Both can be within range and still contradict each other, as with black 300 and white 200.
    if (layout.black >= layout.white)
        throw usage_error("--black (" + std::to_string(layout.black) + ") must be below --white (" +
                          std::to_string(layout.white) + ")");
    return layout;
}

bool has_raw_geometry(const parsed_args &a) { return a.has("stride") || a.has("offset") || a.has("frame"); }

raw_geometry raw_geometry_of(const parsed_args &a, int32_t width, int32_t height) {
    raw_geometry g;
    g.width = width;
    g.height = height;
    // Keeps the limit within a signed 64-bit long.
    const long most = 1L << 62;
    g.stride = uint64_t(parse_int(a.get("stride", "0"), 0, most, "--stride (bytes per row)"));
    g.offset = uint64_t(parse_int(a.get("offset", "0"), 0, most, "--offset (bytes)"));
    g.frame_index = uint64_t(parse_int(a.get("frame", "0"), 0, most, "--frame (index from 0)"));
    try {
        // Called only for its checks; the size it returns is dropped. Its failure is rethrown as a
        // usage error that names the options.
        raw_buffer_bytes(raw_layout_of(a), g);  // a stride shorter than a row, a frame beyond reach
    } catch (const failure &f) {
        throw usage_error(std::string("--stride, --offset, --frame: ") + f.what());
    }
    return g;
}

}  // namespace korvan_cli
