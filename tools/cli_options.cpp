/*
 * Turns the words of a command line into options and typed values. parse_args sorts words into
 * named values and positionals against a command's option list; the value parsers then check the
 * text of one option each when a command asks for it. Bad input ends in a usage_error thrown from
 * here, so callers get either a usable value or an exception. The functions share no state, and
 * the list parsers build on the scalar ones, whose messages name the entry at fault.
 */
#include "tools/cli_options.h"

#include <errno.h>
#include <math.h>
#include <ctype.h>
#include <stdlib.h>

#include <algorithm>

#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "korvan_img_filter.h"
#include "tools/cli_error.h"

namespace korvan_cli {

float parse_float(const std::string &text, const std::string &what) {
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtof sets errno only on failure, so a value left by an earlier call would otherwise look
    // like a range error.
    errno = 0;
    const float v = strtof(begin, &end);
    // An empty text leaves end at the terminating zero, just as a complete number does, so it
    // needs its own test. "nan" and "inf" parse completely without ERANGE and are refused here as
    // not being numbers, while "1e39" sets ERANGE and falls through to the range message.
    if (text.empty() || *end != '\0' || (errno != ERANGE && !isfinite(v)))
        throw usage_error(what + " must be a number, not \"" + text + "\"");
    // Single precision holds magnitudes from about 1.2e-38 to 3.4e38, and 0.
    if (errno == ERANGE || !isfinite(v))
        throw usage_error(what + " is out of range: \"" + text +
                          "\"; numbers of magnitude 1.2e-38 to 3.4e38, or 0, are taken");
    return v;
}

template <size_t n>
std::array<float, n> parse_floats(const std::string &text, const std::string &option) {
    std::array<float, n> v{};
    size_t start = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t comma = text.find(',', start);
        const bool last = k + 1 == n;
        // A comma must follow each entry but the last, and none may follow the last. With n = 3,
        // "1,2" fails at k = 1 for want of a comma, and "1,2,3,4" fails at k = 2 because there is
        // one.
        if ((comma == std::string::npos) != last)
            throw usage_error(option + " needs " + std::to_string(n) +
                              " comma-separated numbers, not \"" + text + "\"");
        v[k] = parse_float(text.substr(start, last ? std::string::npos : comma - start),
                           option + " entry " + std::to_string(k));
        start = comma + 1;
    }
    return v;
}

// The template's body is in this source file, so other files can link only against the lengths
// instantiated here; a new length needs a line of its own.
template std::array<float, 3> parse_floats<3>(const std::string &, const std::string &);
template std::array<float, 9> parse_floats<9>(const std::string &, const std::string &);

// The fallback stands for an absent option only: a flag, or an option given as "--name=", is
// present with an empty value and yields "".
std::string parsed_args::get(const std::string &name, const std::string &fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

std::string parsed_args::require(const std::string &name) const {
    auto it = values.find(name);
    if (it == values.end()) throw usage_error("missing option --" + name);
    return it->second;
}

parsed_args parse_args(const std::vector<std::string> &args, const std::vector<option_def> &specs) {
    parsed_args out;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is shorter than two characters and so counts as a positional, which lets it
        // name a standard stream. After "--", words that begin with a dash are positionals too.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name;
        std::string value;
        bool inline_value = false;
        const option_def *def = nullptr;
        if (arg[1] == '-') {
            name = arg.substr(2);
            // The split is at the first "=", so a value may itself contain more of them:
            // "--output=a=b.png" gives the value "a=b.png".
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inline_value = true;
            }
            for (const option_def &s : specs)
                if (name == s.name) def = &s;
        } else if (arg.size() == 2) {
            for (const option_def &s : specs)
                if (s.short_name != 0 && arg[1] == s.short_name) def = &s;
            // Short options are stored under their long name, so that lookups need one name and
            // "-o a --output b" is caught as given twice.
            if (def != nullptr) name = def->name;
        }
        if (def == nullptr) {
            std::vector<std::string> names;
            for (const option_def &s : specs) names.push_back(std::string("--") + s.name);
            // Only the part before "=" is compared, since a long value would push a mistyped name
            // too far from the right one.
            const std::string guess = closest_name(arg.substr(0, arg.find('=')), names);
            throw usage_error("unknown option " + arg +
                              (guess.empty() ? "" : " (did you mean " + guess + "?)"));
        }
        if (out.has(name)) throw usage_error("option --" + name + " given twice");
        if (def->takes_value && !inline_value) {
            if (i + 1 >= args.size()) throw usage_error("option " + arg + " needs a value");
            // The next word is taken as it is, even with a leading dash, so negative numbers work
            // as values: "--name -0.25".
            value = args[++i];
        } else if (!def->takes_value && inline_value) {
            throw usage_error("option --" + name + " takes no value");
        }
        out.values[name] = value;
    }
    return out;
}

long parse_int(const std::string &text, long lo, long hi, const std::string &what) {
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    // strtol skips leading blanks but stops at trailing ones; neither is
    // part of a number here.
    const bool blank_edge = !text.empty() && (isspace(uint8_t(text.front())) || isspace(uint8_t(text.back())));
    const long v = strtol(begin, &end, 10);
    // strtol clamps a number too big for long and reports ERANGE, which matters when hi or lo is
    // itself the limit of long. Base 10 makes "0x10" stop at the x and fail the *end test.
    if (text.empty() || blank_edge || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        throw usage_error(what + " must be an integer from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", not \"" + text + "\"");
    return v;
}

frame_size parse_size(const std::string &text) {
    const size_t x = text.find('x');
    // Only the first "x" splits the text; in "640x480x2" the height becomes "480x2", which
    // parse_int refuses.
    if (x == std::string::npos || x == 0 || x + 1 == text.size())
        throw usage_error("size must be WIDTHxHEIGHT, e.g. 640x480, not \"" + text + "\"");
    // 2^24 per side keeps the byte counts of every frame inside 64 bits and
    // every pitch inside the 32 bits of img_plane.
    const long w = parse_int(text.substr(0, x), 1, 1L << 24, "width");
    const long h = parse_int(text.substr(x + 1), 1, 1L << 24, "height");
    return {int32_t(w), int32_t(h)};
}

std::array<int16_t, 9> parse_matrix(const std::string &text) {
    std::array<int16_t, 9> m{};
    size_t start = 0;
    for (int k = 0; k < 9; ++k) {
        const size_t comma = text.find(',', start);
        const bool last = k == 8;
        if ((comma == std::string::npos) != last)
            throw usage_error("--matrix needs nine comma-separated values m0,...,m8, not \"" +
                              text + "\"");
        const std::string item = text.substr(start, last ? std::string::npos : comma - start);
        // The bounds passed to parse_int are those of int16_t, so the cast cannot change the
        // value.
        m[k] = int16_t(parse_int(item, -32768, 32767, "matrix entry " + std::to_string(k)));
        start = comma + 1;
    }
    return m;
}

namespace {

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// two rows of the table. While row i is filled, prev[j] is the distance from the first i - 1
// characters of a to the first j of b.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        std::swap(prev, cur);
    }
    // The swap after each row leaves the finished one in prev; for an empty a this is the initial
    // row, giving b.size().
    return prev[b.size()];
}

}  // namespace

std::string closest_name(const std::string &word, const std::vector<std::string> &names) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string &name : names) {
        const size_t d = edit_distance(word, name);
        if (best.empty() || d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    // Close enough to be a slip of the keyboard, not another word.
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(2, word.size() / 3));
    return best_distance <= allowed ? best : std::string();
}

std::string parse_choice(const std::string &text, const std::vector<std::string> &choices,
                         const std::string &what) {
    std::string list;
    for (const std::string &c : choices) {
        if (text == c) return text;
        list += (list.empty() ? "" : ", ") + c;
    }
    throw usage_error(what + " must be one of " + list + ", not \"" + text + "\"");
}

int bayer_phase_from_name(const std::string &name) {
    const int phase = korvan_camera::bayer_phase_named(name);
    if (phase < 0)
        throw usage_error("--pattern must be a colour order: rggb, bggr, grbg, gbrg, or a FourCC "
                          "BA81, GBRG, GRBG, RGGB, BG16, GB16, BA16, RG16; not \"" + name + "\"");
    return phase;
}

uint32_t fourcc_of(const std::string &name) {
    // Names shorter than four characters are padded with spaces, so "Y8" becomes "Y8  "; the cut
    // to four also makes the indexing below valid for an empty name.
    const std::string code = (name + "    ").substr(0, 4);
    return KORVAN_FOURCC(code[0], code[1], code[2], code[3]);
}

std::string fourcc_name(uint32_t code) { return korvan_camera::fourcc_text(code); }

}  // namespace korvan_cli
