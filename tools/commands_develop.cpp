// korvan-filter develop: a camera raw file (DNG or a maker's raw format,
// read with LibRaw) to an sRGB picture, by the camera library's
// develop_raw; this file holds the command line and the output.
#include <stdio.h>

#include <algorithm>
#include <utility>

#include "camera/files/file_io.h"
#include "camera/pictures/picture_io.h"
#include "camera/raw/develop.h"
#include "camera/raw/develop_settings.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

namespace {

// The synopsis and option lines of the settings table's options
// (develop_settings.h), made from the table: the words or range each takes,
// its help and default are those the parser applies.
std::string setting_letter(const develop_setting &s) {
    // A whole-number setting shows as N, another as its first letter in capitals: "exposure" gives
    // 'e' - 'a' + 'A' = 'E'. The arithmetic needs names that start with a small ASCII letter.
    return s.whole ? "N" : std::string(1, char(s.name[0] - 'a' + 'A'));
}

// %g drops trailing zeros, so 0.5 prints as "0.5" and 100.0 as "100". It keeps six significant
// digits, and its longest results (such as -1.23457e-308) fit well within the 32 bytes.
std::string number_text(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Words appended to `out` in lines of at most `width` characters, the
// first continuing out's last line, the others indented by `indent`.
void wrap_words(std::string &out, const std::vector<std::string> &words, size_t indent, size_t width) {
    // The starting column is the number of characters after the last newline, or the whole length
    // when `out` has none yet, as when settings_synopsis passes only its indent.
    const size_t line_start = out.rfind('\n');
    size_t column = out.size() - (line_start == std::string::npos ? 0 : line_start + 1);
    for (const std::string &word : words) {
        // A column past the indent means the line already holds something, so a word too long for
        // any line is placed whole instead of leaving a blank line before it. The 1 is the joining
        // space: at width 78 and column 70, a word of 7 characters just fits (78) and one of 8
        // (79) goes to the next line.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
}

std::vector<std::string> words_of(const std::string &text) {
    std::vector<std::string> words;
    // A missing space makes find return npos, which min turns into the end of the text; `at` then
    // becomes size + 1 and ends the loop. "a b" gives "a" (0 to 1) and "b" (2 to 3). Two spaces in
    // a row, a trailing space or an empty text give an empty word.
    for (size_t at = 0; at <= text.size();) {
        const size_t next = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, next - at));
        at = next + 1;
    }
    return words;
}

// Each option with its value is handed to wrap_words as one word, so a line never breaks between
// an option and what it takes, although the item has a space inside.
std::string settings_synopsis() {
    constexpr size_t indent = 29;  // under the first option of the synopsis
    std::vector<std::string> items;
    for (const develop_setting &s : develop_settings()) {
        std::string value;
        for (const std::string &w : s.choices) value += (value.empty() ? "" : "|") + w;
        // Choices a and b give "[--name a|b]"; a setting without choices shows its letter from
        // setting_letter.
        items.push_back("[--" + std::string(s.name) + " " + (value.empty() ? setting_letter(s) : value) + "]");
    }
    // Starting with exactly `indent` spaces puts wrap_words at the indent column, so the first
    // item gets no extra space before it.
    std::string out(indent, ' ');
    wrap_words(out, items, indent, 100);  // as wide as the lines above
    return out + "\n";
}

// Builds one entry per row of the table: the option padded to the text column, then the values it
// takes, its help and its default, wrapped together as one paragraph.
std::string settings_options() {
    constexpr size_t indent = 21;  // the column of the option texts
    std::string out;
    for (const develop_setting &s : develop_settings()) {
        std::string line = "  --" + std::string(s.name) + " " + setting_letter(s);
        // "  --exposure E" has 14 characters and is padded to 21. An option of 21 characters or
        // more still gets one space, so its text never touches it.
        line.resize(std::max(line.size() + 1, indent), ' ');
        std::string takes;
        if (s.choices.empty()) {
            takes = number_text(s.low) + " to " + number_text(s.high) + s.unit;
        } else {
            // Joins the words as a sentence would: "a", "a or b", "a, b or c". The test for k == 0
            // comes first, so a single choice has no " or " before it.
            for (size_t k = 0; k < s.choices.size(); ++k)
                takes += (k == 0 ? "" : k + 1 == s.choices.size() ? " or " : ", ") + s.choices[k];
        }
        out += line;
        // The default shown is the same `fallback` text that parse_develop reads when the option
        // is missing, so the help follows a change in the table.
        wrap_words(out, words_of(takes + ": " + s.help + " (default " + s.fallback + ")"), indent, 78);
        out += "\n";
    }
    return out;
}

}  // namespace

std::string develop_usage() {
    // This is a function and not a constant array because two parts are made from the settings
    // table at run time. Both parts end with their own newline, and the synopsis brings its own
    // indent, so the literal before each must end with a newline. KORVAN_CONVERSION_OPTIONS_USAGE
    // is joined to its neighbours by literal concatenation and has to stay a string literal.
    return "usage: korvan-filter develop [--wb camera|daylight|auto|none|R,G,B] [--matrix camera|none|m0,...,m8]\n"
           "                             [--half] [--crop X,Y,W,H] [--linear] [--quality Q]\n" +
           settings_synopsis() +
           "                             [--threads N]\n"
           "                             INPUT -o OUTPUT | INPUT... --out-dir DIR\n"
           "\n"
           "Develops a camera raw file (DNG or a maker's raw format of a 2x2 Bayer\n"
           "sensor) into an sRGB picture. The raw samples of the visible area are\n"
           "scaled from the file's black and white levels to full range and white-\n"
           "balanced; a directional LMMSE demosaic interpolates them sRGB-encoded,\n"
           "a 3x3 median (two passes) cleans the colour differences,\n"
           "and the camera matrix, exposure and colour controls follow in linear\n"
           "light, then the sRGB curve. A visible area that starts on an odd sensor\n"
           "row or column, or has an odd size, loses one row or column there. The\n"
           "picture is turned as the file's orientation says.\n"
           "\n"
           "options:\n" +
           settings_options() +
           "  --wb W             white balance, gains on camera red, green, blue:\n"
           "                     camera = the file's as-shot balance (default),\n"
           "                     daylight = the camera's daylight balance from its\n"
           "                     colour data, auto = grey world (the means of red,\n"
           "                     green and blue made equal over unclipped samples),\n"
           "                     none = 1,1,1, or three gains R,G,B from 0.0625 to 16\n"
           "  --matrix M         camera colour to linear sRGB, applied after --wb:\n"
           "                     camera = the file's matrix (default), none = no\n"
           "                     matrix, or nine numbers from -16 to 16, rows R, G, B\n"
           "  --half             one pixel per 2x2 colour quad (red, mean of the greens,\n"
           "                     blue): half the width and height, no interpolation;\n"
           "                     the fastest look at a file\n"
           "  --crop X,Y,W,H     keep W x H pixels from (X, Y) of the developed, turned\n"
           "                     picture (of the half-size one with --half)\n"
           "  --linear           leave out the sRGB curve: linear output\n"
           "  --quality Q        JPEG quality, 1 to 100 (default 92; 4:4:4 chroma from 90)\n"
           "  --interpolate I    older name: srgb = --pipeline picture, linear =\n"
           "                     --pipeline camera-stack\n"
           "  --accept-damaged   develop files whose raw data is damaged or cut short\n"
           "                     (refused by default), with a warning for each\n"
           "  --headerless-raw   read a file that only its length identifies as a\n"
           "                     camera's headerless sensor dump (refused by default)\n"
           "  --decode-seconds N processor time the raw decoder may spend on one file,\n"
           "                     1 to 86400 (default 10, plus 1 for every 4 MiB)\n"
           "  --decode-in-process  decode in this process, without the raw decoder's\n"
           "                     limits: for trusted files only\n"
           KORVAN_CONVERSION_OPTIONS_USAGE
           "\n"
           "PNG, TIFF and JPEG outputs record their colour space (sRGB, or linear\n"
           "sRGB with --linear: an sRGB chunk or ICC profile in PNG, an ICC profile\n"
           "in TIFF and JPEG) and the camera's Exif data: make, model, exposure\n"
           "time, f-number, ISO, focal length, the date taken, and orientation 1,\n"
           "since the picture is already turned.\n"
           "\n"
           "Option values are checked before any file is read. Files that are not\n"
           "2x2 Bayer mosaics (X-Trans, three-layer sensors, linear DNGs) or that\n"
           "cannot be read are refused with exit status 1, and nothing is written\n"
           "for them; so are damaged ones: data the decoder reports as corrupt or\n"
           "missing, strips or tiles outside the file or sharing data, sizes the\n"
           "data cannot hold, lossless JPEG streams without their headers, tables or\n"
           "end. Raw files are decoded in a separate process (korvan-raw-decoder,\n"
           "beside this program, or $KORVAN_RAW_DECODER) under limits of processor\n"
           "time, memory and system calls: a file that crashes or stalls the decoder\n"
           "fails alone, and a batch goes on.\n";
}

namespace {

// Three gains, or one of the words --wb takes.
void parse_white_balance(const std::string &text, develop_options &o) {
    // The words are compared exactly and before any number is parsed; a match sets only the source
    // and leaves o.gains alone.
    const struct {
        const char *word;
        colour_source source;
    } words[] = {{"camera", colour_source::camera},
                 {"daylight", colour_source::daylight},
                 {"auto", colour_source::automatic},
                 {"none", colour_source::none}};
    for (const auto &w : words)
        if (text == w.word) {
            o.white_balance = w.source;
            return;
        }
    // The comma tells a mistyped word from a list of gains: "cloudy" gets the message that lists
    // the words, while "2,1,1.5" goes on to parse_floats.
    if (text.find(',') == std::string::npos)
        throw usage_error("--wb takes camera, daylight, auto, none or three gains R,G,B "
                          "(e.g. 2,1,1.5), not \"" + text + "\"");
    o.white_balance = colour_source::given;
    // A failure while parsing is thrown again as a usage_error, with the parser's own text first
    // and the form --wb expects after it.
    try {
        o.gains = parse_floats<3>(text, "--wb");
    } catch (const failure &e) {
        throw usage_error(std::string(e.what()) + "; --wb takes three gains R,G,B from 0.0625 to 16");
    }
}

// Cuts the text at its commas, one field per turn: "0,0,640,480" gives x 0, y 0, width 640 and
// height 480.
crop_area parse_crop(const std::string &text) {
    long v[4];
    size_t start = 0;
    const char *names[4] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',', start);
        // The first three fields must end at a comma and the fourth must not. "0,0,640" fails at k
        // = 2, where a comma is missing, and "0,0,640,480,1" at k = 3, where there is one too
        // many.
        if ((comma == std::string::npos) != (k == 3))
            throw usage_error("--crop takes X,Y,WIDTH,HEIGHT (four integers, e.g. 0,0,640,480), "
                              "not \"" + text + "\"");
        // The corner may be 0, but width and height start at 1, so an empty area is refused. The
        // upper bound, 16777216, fits in int32_t, so the casts in the return lose nothing.
        v[k] = parse_int(text.substr(start, k == 3 ? std::string::npos : comma - start), k < 2 ? 0 : 1,
                         1L << 24, std::string("--crop ") + names[k]);
        // After the last field comma is npos and start wraps to 0, which does no harm because the
        // loop ends there.
        start = comma + 1;
    }
    return {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
}

// Turns the parsed arguments into one set of options for the whole batch. It opens no picture
// file, and from `run` it takes only the thread count, so parse_command_args has to fill `run`
// first.
develop_options parse_develop(const parsed_args &a, const run_options &run) {
    develop_options o;
    parse_white_balance(a.get("wb", "camera"), o);
    // The words and ranges are the settings table's (develop_settings.h).
    const auto choice = [&](const char *name) {
        // A missing option goes through the same lookup as a given one, with the table's fallback
        // as its text, so a fallback must be one of the setting's own words.
        return setting_choice(name, a.get(name, develop_setting_named(name).fallback), setting_names::options);
    };
    // Without this test --interpolate would silently win over --pipeline, since the next branch
    // looks at it first.
    if (a.has("pipeline") && a.has("interpolate"))
        throw usage_error("give --pipeline or its older name --interpolate, not both");
    if (a.has("interpolate"))
        o.mode = parse_choice(a.get("interpolate"), {"srgb", "linear"}, "--interpolate") == "linear"
                     ? develop_mode::camera_stack
                     : develop_mode::picture;
    else
        o.mode = pipeline_named(choice("pipeline"));
    // Unlike the other settings, the demosaic is set only when given; otherwise o.demosaic keeps
    // the value develop_options starts with, and the table's fallback is not consulted.
    if (a.has("demosaic")) o.demosaic = demosaic_named(choice("demosaic"));
    // The number is compared with a position among the setting's words, so reordering those words
    // in the table would change what this line selects. The depth below depends on its order in
    // the same way.
    o.gains_in_demosaic = choice("wb-stage") == 1;
    // The word "camera" matches neither branch and sets nothing: o.matrix keeps its initial value
    // from develop_options, which has to mean the file's matrix for the default to hold.
    const std::string matrix = a.get("matrix", "camera");
    if (matrix == "none") {
        o.matrix = colour_source::none;
    } else if (matrix != "camera") {
        if (matrix.find(',') == std::string::npos)
            throw usage_error("--matrix takes camera, none or nine numbers m0,...,m8, not \"" + matrix +
                              "\"");
        o.matrix = colour_source::given;
        o.camera_to_rgb = parse_floats<9>(matrix, "--matrix");
    }
    // Numbers: their ranges are checked with the others below.
    const auto number = [&](const char *name, const char *what) {
        return parse_float(a.get(name, develop_setting_named(name).fallback), what);
    };
    o.exposure = number("exposure", "--exposure (EV)");
    o.highlights = highlights_named(choice("highlights"));
    o.contrast = number("contrast", "--contrast");
    o.brightness = number("brightness", "--brightness");
    o.saturation = number("saturation", "--saturation");
    o.hue = number("hue", "--hue");
    // Only the first letter picks the target field, and whatever does not start with 'd' goes to
    // o.sharpen, so a third name in this list would need its own case. Here the table's low and
    // high are passed to the parser directly.
    for (const char *name : {"denoise", "sharpen"}) {
        const develop_setting &s = develop_setting_named(name);
        (name[0] == 'd' ? o.denoise : o.sharpen) =
            int(parse_int(a.get(name, s.fallback), long(s.low), long(s.high), std::string("--") + name));
    }
    o.linear = a.has("linear");
    o.half = a.has("half");
    if (a.has("crop")) o.crop = parse_crop(a.get("crop"));
    o.depth = choice("depth") == 1 ? 16 : 8;
    // --threads is an option of every command (parse_command_args).
    o.threads = run.threads;
    // The options are checked together once all are set, and run_develop gets here before
    // run_conversions, so a refused value stops the command before its first conversion.
    const status checked = check_develop_options(o);
    if (!checked) throw usage_error(checked.error().message());
    return o;
}

// Develops one file (see the usage text).
void develop_file(const develop_options &o, int quality, const io_options &io, const conversion &c) {
    // The output format belongs to the single conversion, so this clash can't be found in
    // parse_develop. It is tested before the input is opened.
    if (c.format == file_format::jpeg && o.depth != 8)
        throw usage_error("JPEG holds 8-bit samples: --depth 16 needs a PNG or TIFF output");
    // The named lease lasts to the end of the function, so the runner stays leased while
    // develop_raw works with it.
    const korvan_host::runner_cache::lease runner = runner_on(o.threads);  // the module first
    raw_file file = raw_file::open(c.input, io);
    const image picture = develop_raw(file, o, *runner);
    // The warning comes after develop_raw, so a file whose development throws is never reported as
    // developed anyway.
    if (!file.damage().empty())
        warn(file.name() + " is damaged (" + file.damage() + "); developed anyway (--accept-damaged)");
    const raw_metadata &m = file.metadata();
    picture_notes notes;
    // The same flag steers develop_raw and this label, which keeps the recorded colour space in
    // step with the samples.
    notes.space = o.linear ? colour_space::linear_srgb : colour_space::srgb;
    notes.has_shot = true;
    // The values are matched to the fields by position, so their order must follow the declaration
    // of the shot structure.
    notes.shot = {m.make, m.model, m.shutter_seconds, m.aperture, m.iso_speed, m.focal_length_mm, m.timestamp};
    notes.jpeg_quality = quality;
    write_picture(c.output, picture, c.format, io, notes);
    report_written(c.output, picture.width, picture.height,
                   std::to_string(o.depth) + "-bit " + (o.linear ? "linear" : "sRGB") + " RGB " +
                       format_name(c.format) + " from " + file.metadata().camera + ", " +
                       fourcc_label(file.metadata().fourcc) + (o.half ? ", half size" : ""));
}

}  // namespace

// Options are gathered first and files handled last: parse_command_args fills `run`, the decoder
// settings go into run.io, parse_develop builds the options, and run_conversions then calls
// develop_file for the conversions.
int run_develop(const arg_list &args) {
    run_options run;
    // The settings table's options, each with a value, and the others.
    std::vector<option_def> options = {{"wb", true},          {"matrix", true},          {"linear", false},
                                       {"half", false},       {"crop", true},            {"interpolate", true},
                                       {"quality", true},     {"accept-damaged", false}, {"headerless-raw", false},
                                       {"decode-seconds", true}, {"decode-in-process", false}};
    // A new row in the table is accepted on the command line at once, but has no effect until
    // parse_develop reads it. Its name must not repeat one in the list above.
    for (const develop_setting &s : develop_settings()) options.push_back({s.name, true});
    const parsed_args a = parse_command_args(args, with_conversion_options(options), run);
    run.io.accept_damaged = a.has("accept-damaged");
    run.io.accept_headerless_raw = a.has("headerless-raw");
    run.io.decode_raw_in_process = a.has("decode-in-process");
    // Without the option the field keeps its initial value, which leaves the time limit to the
    // default.
    if (a.has("decode-seconds"))
        run.io.raw_decoder_seconds = unsigned(parse_int(a.get("decode-seconds"), 1, 86400, "--decode-seconds"));
    const develop_options o = parse_develop(a, run);
    // The memory estimate depends on the developed options, so it follows parse_develop; it must
    // be in run.io before run_conversions starts.
    run.io.working_bytes_per_pixel = develop_working_bytes(o);
    // The quality is parsed whatever the output format is, so --quality 0 is refused for a PNG as
    // well.
    const int quality = int(parse_int(a.get("quality", "92"), 1, 100, "--quality"));
    return run_conversions(a, a.get("output-format"),
                           [&](const conversion &c) { develop_file(o, quality, run.io, c); });
}

}  // namespace korvan_cli
