/*
 * Holds the table of development settings and turns a user's words into the enumerations of the
 * developer. A front end looks a word up with setting_choice, which returns its position in the
 * setting's list, and passes that position to the matching function at the end. The order of the
 * words in the table is therefore part of the contract between the two. Unknown names and words
 * end in an argument_error.
 */
#include "camera/raw/develop_settings.h"

#include "camera/files/error.h"

namespace korvan_camera {

const std::vector<develop_setting> &develop_settings() {
    // Built once, on the first call, and kept until the program ends, so references to its entries
    // stay valid. Word settings leave the range at 0, 0, and their default must be spelled exactly
    // as one of their choices.
    static const std::vector<develop_setting> table = {
        {"demosaic", {"lmmse", "hq"}, 0, 0, false, "lmmse", "",
         "lmmse = directional LMMSE (the best picture), hq = the module's 5x5 "
         "high-quality demosaic (slot 1)"},
        {"highlights", {"clip", "blend", "rebuild"}, 0, 0, false, "clip", "",
         "clip = every colour clipped at the white level, so clipped areas stay neutral; blend = colours "
         "past it from the pixel's unclipped colours, fading to white; rebuild = clipped colours rebuilt "
         "from the unclipped colours of the pixels around the clipped area"},
        {"pipeline", {"picture", "camera-stack"}, 0, 0, false, "picture", "",
         "picture = the best picture; camera-stack = the module's one-pass colour pipeline, as a camera "
         "software stack runs it: slot 1 interpolates linear samples and applies matrix, exposure and colour "
         "controls itself (more false colour at saturated edges)"},
        {"wb-stage", {"mosaic", "demosaic"}, 0, 0, false, "mosaic", "",
         "camera-stack only: mosaic = balance the raw samples before the demosaic, demosaic = hand the gains "
         "to slot 1 with its colour matrix"},
        {"exposure", {}, -develop_limits::exposure, develop_limits::exposure, false, "0", " EV",
         "a gain of 2^EV in linear light"},
        {"contrast", {}, -2, 2, false, "0", "", "0 = unchanged, pivoting about half of full scale"},
        {"brightness", {}, -1, 1, false, "0", "", "luma offset in units of full scale"},
        {"saturation", {}, -develop_limits::saturation, develop_limits::saturation, false, "1", "",
         "chroma gain, 1 = unchanged, 0 = grey"},
        {"hue", {}, -develop_limits::hue, develop_limits::hue, false, "0", " half-turns",
         "chroma rotation, 0 = unchanged"},
        {"denoise", {}, 0, develop_limits::denoise, true, "0", "",
         "noise reduction by the module's plane filter (slot 3) on the developed picture, through planar YUV "
         "and back, 0 = none"},
        {"sharpen", {}, 0, develop_limits::sharpen, true, "0", "",
         "sharpening by the module's plane filter (slot 3), 0 = none"},
        {"depth", {"8", "16"}, 0, 0, false, "8", "", "bits per output sample (JPEG: 8)"},
    };
    return table;
}

const develop_setting &develop_setting_named(const std::string &name) {
    // The comparison is exact, including case and hyphens: "wb_stage" does not find "wb-stage".
    for (const develop_setting &s : develop_settings())
        if (name == s.name) return s;
    throw argument_error("no develop setting is named \"" + name + "\"");
}

std::string setting_label(const std::string &name, setting_names names) {
    // The name is not looked up here, so a label can be made for any text.
    if (names == setting_names::options) return "--" + name;
    std::string keyword = name;
    // Python identifiers cannot contain a hyphen.
    for (char &c : keyword)
        if (c == '-') c = '_';
    return keyword;
}

size_t setting_choice(const std::string &name, const std::string &word, setting_names names) {
    const develop_setting &s = develop_setting_named(name);
    // For "highlights", the word "rebuild" gives 2, which highlights_named turns into
    // highlight_mode::rebuild. A numeric setting has no choices, so every word falls through to
    // the error.
    for (size_t k = 0; k < s.choices.size(); ++k)
        if (word == s.choices[k]) return k;
    std::string words;
    for (size_t k = 0; k < s.choices.size(); ++k) words += (k == 0 ? "" : ", ") + s.choices[k];
    throw argument_error(setting_label(name, names) + " must be one of " + words + ", not \"" + word + "\"");
}

demosaic_method demosaic_named(size_t choice) {
    // Any position other than 1 gives the default, lmmse.
    return choice == 1 ? demosaic_method::hq : demosaic_method::lmmse;
}

highlight_mode highlights_named(size_t choice) {
    // The numbers follow the table's order clip, blend, rebuild; inserting a word before the end
    // of that list means changing them too.
    return choice == 2 ? highlight_mode::rebuild : choice == 1 ? highlight_mode::blend : highlight_mode::clip;
}

develop_mode pipeline_named(size_t choice) {
    // Position 0 is picture, the table's default.
    return choice == 1 ? develop_mode::camera_stack : develop_mode::picture;
}

}  // namespace korvan_camera
