// The settings of a development as the front ends offer them: one table of
// names, the words or the range each takes, its default and a line of help,
// which the command line's parser and the Python keywords both read, so
// that they cannot drift apart. Each front end words its own messages: the
// command line names options (--wb-stage), Python keywords (wb_stage).
#pragma once

#include <string>
#include <vector>

#include "camera/raw/develop.h"

namespace korvan_camera {

struct develop_setting {
    const char *name;                  // as the command line spells it after "--"
    std::vector<std::string> choices;  // the words it takes; empty for numbers
    double low, high;                  // the range of a number (equal for words)
    bool whole;                        // a whole number
    const char *fallback;              // the default, as text
    const char *unit;                  // of the range in messages (" EV"), or ""
    const char *help;
};

// Every setting with a fixed set of words or a numeric range.
const std::vector<develop_setting> &develop_settings();

// The setting of that name; invalid_argument for a name outside the table.
const develop_setting &develop_setting_named(const std::string &name);

// How a front end names a setting in its messages.
enum class setting_names : int {
    options,   // "--wb-stage"
    keywords,  // "wb_stage"
};
std::string setting_label(const std::string &name, setting_names names);

// The choice a word of the setting stands for, by its place in
// develop_setting::choices; invalid_argument naming the setting and its
// words for any other word.
size_t setting_choice(const std::string &name, const std::string &word, setting_names names);

// The enumerations of develop_options by their words.
demosaic_method demosaic_named(size_t choice);
highlight_mode highlights_named(size_t choice);
develop_mode pipeline_named(size_t choice);

}  // namespace korvan_camera
