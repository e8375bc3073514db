// Pieces shared by the commands.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <new>

#include "camera/files/file_io.h"
#include "camera/frames/pixel_convert.h"
#include "tools/cli_error.h"
#include "tools/commands.h"
#include "tools/module_host.h"
#include "tools/output_format.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

namespace {

// The progress of a batch on standard error: a bar redrawn in place on a
// terminal, one plain line per file otherwise.
class progress_line {
public:
    // The terminal test is made once, for descriptor 2, because the bar is drawn on standard error
    // wherever standard output goes.
    explicit progress_line(size_t total) : total_(total), terminal_(isatty(2) != 0) {}
    ~progress_line() { clear(); }

    void show(size_t done, const std::string &name) {
        if (!terminal_) return;  // one line per file once it is done (done_line)
        const size_t width = 30;
        // done counts the files before the current one, so with done = 3 of 20 the bar has 3 * 30
        // / 20 = 4 marks while the counter beside it reads 4/20. The trailing escape sequence
        // erases what a longer previous name left on the line.
        const size_t filled = total_ ? done * width / total_ : 0;
        fprintf(stderr, "\r[%s%s] %zu/%zu %s\033[K", std::string(filled, '#').c_str(),
                std::string(width - filled, '.').c_str(), done + 1, total_, printable(name).c_str());
        fflush(stderr);
        drawn_ = true;
    }
    // The line of a finished file: "[3/20] a.dng: 0.231 s" and the like.
    void done_line(size_t done, const std::string &name, const std::string &what) {
        clear();
        fprintf(stderr, "korvan-filter: [%zu/%zu] %s: %s\n", done + 1, total_, printable(name).c_str(),
                printable(what).c_str());
    }
    // Removes the bar, so that other output starts on a clean line.
    void clear() {
        // drawn_ is set only by show on a terminal, so the escape sequence does not end up in a
        // log or pipe.
        if (drawn_) fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    size_t total_;
    bool terminal_;
    bool drawn_ = false;
};

// Points at the progress_line on run_conversions' stack while a batch runs, so that warn and
// report_written can clear the bar first. It has to be null again before that object is destroyed.
progress_line *active_progress = nullptr;
// Set afresh by each run_conversions call. It silences progress and "wrote" lines, but not
// warnings or errors.
bool quiet_run = false;  // --quiet, or the --json summary on standard output

// The length of the valid UTF-8 sequence at p (at most left bytes), 0
// when there is none: overlong forms, surrogates and code points past
// U+10FFFF are not valid.
size_t utf8_length(const unsigned char *p, size_t left) {
    // The first byte is read before left is looked at, so callers must pass at least one byte.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // The lead byte fixes the length. 0xc0 and 0xc1 could begin only overlong forms, 0xf5 and up
    // lie past U+10FFFF, and 0x80 to 0xbf are continuation bytes; all of these give 0.
    const size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    // For four lead bytes the second byte has a narrower range than the loop checks. The first
    // valid sequence after e0 is e0 a0 80 (U+0800) and after f0 it is f0 90 80 80 (U+10000); ed a0
    // 80 would be U+D800, and f4 90 80 80 would be U+110000.
    if (c == 0xe0 && p[1] < 0xa0) return 0;   // overlong
    if (c == 0xed && p[1] >= 0xa0) return 0;  // surrogates
    if (c == 0xf0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xf4 && p[1] >= 0x90) return 0;  // past U+10FFFF
    return n;
}

std::string hex_byte(unsigned char c) {
    char code[8];
    snprintf(code, sizeof code, "\\x%02x", c);
    return code;
}

// text as a JSON string: quotes, backslashes and control characters
// escaped, and bytes that are not UTF-8 (a file name or a camera's make
// may hold any) written as the four characters \xNN, so that the summary
// is always valid JSON.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        const size_t n = utf8_length(p + i, text.size() - i);
        if (n == 0) {
            // JSON has no \x escape, so the backslash itself is escaped: byte 0xff is written as
            // \\xff, which a JSON reader turns back into the four characters \xff. Moving on by
            // one byte lets the scan pick up the next valid sequence.
            out += "\\" + hex_byte(c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

// What became of one input, for the --json summary.
struct conversion_record {
    std::string input, output;
    // write_summary counts by the first letter, with anything but "w" and "s" taken as failed, so
    // a new status needs a change there as well.
    const char *status;  // "written", "skipped" or "failed"
    double seconds;
    std::string error;
};

std::string seconds_text(double s) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", s);
    return text;
}

void write_summary(const std::string &path, const std::vector<conversion_record> &records, double seconds) {
    size_t counts[3] = {0, 0, 0};
    std::string json = "{\n  \"files\": [";
    for (size_t i = 0; i < records.size(); ++i) {
        const conversion_record &r = records[i];
        counts[r.status[0] == 'w' ? 0 : r.status[0] == 's' ? 1 : 2]++;
        // The comma goes before each entry but the first, which avoids a trailing one that JSON
        // would reject.
        json += std::string(i ? "," : "") + "\n    {\"input\": " + json_string(r.input) +
                ", \"output\": " + json_string(r.output) + ", \"status\": \"" + r.status +
                "\", \"seconds\": " + seconds_text(r.seconds);
        if (!r.error.empty()) json += ", \"error\": " + json_string(r.error);
        json += "}";
    }
    json += std::string(records.empty() ? "" : "\n  ") + "],\n  \"written\": " + std::to_string(counts[0]) +
            ",\n  \"skipped\": " + std::to_string(counts[1]) + ",\n  \"failed\": " +
            std::to_string(counts[2]) + ",\n  \"seconds\": " + seconds_text(seconds) + "\n}\n";
    // The whole text is built in memory first, so the file is written in one call, after the
    // counts are complete.
    write_bytes(path, reinterpret_cast<const uint8_t *>(json.data()), json.size(), io_options());
}

// The steady clock does not jump when the system time is set, so durations cannot come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool output_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is missing still counts as an existing
    // output. Standard output never does.
    return path != "-" && lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string printable(const std::string &text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        const size_t n = utf8_length(p + i, text.size() - i);
        // Control characters (C0 but newline and tab, DEL, C1) and bytes
        // that are not UTF-8 would reach the terminal as commands.
        const bool control =
            (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || (n == 2 && c == 0xc2 && p[i + 1] < 0xa0);
        if (n == 0 || control) {
            // An invalid byte has n = 0 and is written alone, so the scan advances by at least one
            // byte and always ends. A C1 control takes both of its bytes: U+009B comes out as
            // \xc2\x9b.
            for (size_t k = 0; k < std::max<size_t>(n, 1); ++k) out += hex_byte(p[i + k]);
            i += std::max<size_t>(n, 1);
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

// The ranges quoted in this text are enforced by the parse_int calls in parse_command_args; a
// change to one needs the same change in the other.
const char common_options_usage[] =
    "\n"
    "options of every command:\n"
    "  --force            replace an output file even when it is read-only\n"
    "  --max-megapixels N refuse inputs of more than N million pixels before\n"
    "                     reading their pixels (default 1000)\n"
    "  --max-memory MIB   refuse inputs whose conversion needs more memory\n"
    "                     (default: three quarters of this machine's memory)\n"
    "  --png-compression N zlib level of PNG outputs, 0 (none) to 9 (smallest);\n"
    "                     default 1, fast\n"
    "  --threads N        run each conversion on N threads, 1 to 1024\n"
    "                     (default: one per CPU this process may use)\n"
    "  --variant NAME     load this variant of the module: avx1, avx2 or avx512\n"
    "                     (default: $KORVAN_VARIANT, or the fastest this\n"
    "                     processor runs)\n";

// The common options are appended to the command's own, and parse_args keeps the last match of a
// name, so a command that defined one of these names itself would have its definition overridden.
parsed_args parse_command_args(const arg_list &args, std::vector<option_def> specs, run_options &run) {
    specs.push_back({"force", false});
    specs.push_back({"max-megapixels", true});
    specs.push_back({"max-memory", true});
    specs.push_back({"png-compression", true});
    specs.push_back({"threads", true});
    specs.push_back({"variant", true});
    const parsed_args a = parse_args(args, specs);
    if (a.has("variant")) {
        // "--variant=" yields an empty value, which is refused here instead of being passed on as
        // a name.
        if (a.get("variant").empty())
            throw usage_error("--variant takes the name of a variant of the module, not \"\"");
        module_host::force_variant(a.get("variant"));
    }
    // Starting from the defaults means that options not given leave nothing behind from whatever
    // the caller had in run.
    run = run_options();
    run.io.force = a.has("force");
    if (a.has("max-megapixels"))
        run.io.max_pixels =
            uint64_t(parse_int(a.get("max-megapixels"), 1, 1000000, "--max-megapixels")) * 1000000u;
    if (a.has("max-memory"))
        run.io.max_memory = uint64_t(parse_int(a.get("max-memory"), 1, 1ll << 40, "--max-memory")) << 20;
    if (a.has("png-compression"))
        run.io.png_compression = int(parse_int(a.get("png-compression"), 0, 9, "--png-compression"));
    if (a.has("threads")) run.threads = unsigned(parse_int(a.get("threads"), 1, 1024, "--threads"));
    return a;
}

// These entries have to match KORVAN_CONVERSION_OPTIONS_USAGE, which describes them in the help.
// Only --output has a short form.
std::vector<option_def> with_conversion_options(std::vector<option_def> specs) {
    specs.push_back({"output", true, 'o'});
    specs.push_back({"out-dir", true});
    specs.push_back({"output-format", true});
    specs.push_back({"skip-existing", false});
    specs.push_back({"quiet", false});
    specs.push_back({"json", true});
    return specs;
}

// A single conversion lets its exception go straight to the caller. A batch first plans all its
// outputs and refuses clashes, then converts the files one after another and records how each
// ended.
int run_conversions(const parsed_args &a, const std::string &given,
                    const std::function<void(const conversion &)> &convert) {
    const auto start = std::chrono::steady_clock::now();
    const std::string json = a.get("json");
    // A summary on standard output implies quiet, because "wrote" lines would otherwise be mixed
    // into the JSON.
    quiet_run = a.has("quiet") || json == "-";
    std::vector<conversion_record> records;
    if (!a.has("out-dir")) {
        if (!a.has("output"))
            throw usage_error("missing option --output (or --out-dir DIR for several inputs)");
        const std::string input = single_input(a.positional);
        const std::string output = a.get("output");
        // The format is worked out before the skip test, so an unusable format is reported even
        // when the output is already there.
        const file_format format = output_format(output, given);
        if (a.has("skip-existing") && output_exists(output)) {
            records.push_back({input, output, "skipped", 0, ""});
        } else {
            // If this throws, the summary below is not written; the error reaches the user through
            // the caller alone.
            convert({input, output, format});
            records.push_back({input, output, "written", seconds_since(start), ""});
        }
        if (!json.empty()) write_summary(json, records, seconds_since(start));
        return exit_ok;
    }
    if (a.has("output")) throw usage_error("give either -o FILE or --out-dir DIR, not both");
    if (a.positional.empty()) throw usage_error("missing the input files");
    // Without an output name there is no extension to go by, so the format comes from the option
    // alone, or is PNG.
    const file_format format = given.empty() ? file_format::png : output_format("", given);
    const std::string folder = a.get("out-dir");
    std::vector<conversion> jobs;
    std::map<std::string, std::string> taken;  // output -> input
    for (const std::string &input : a.positional) {
        if (input == "-") throw usage_error("a batch reads files; \"-\" (standard input) cannot be one");
        // stem drops the folders and the last extension, so "x/a.dng" and "y/a.tif" both lead to
        // the same name in the output folder; the map below catches that.
        const std::string output =
            folder + "/" + std::filesystem::path(input).stem().string() + extension_of(format);
        // emplace leaves an existing entry alone, so on a clash it->second is still the input that
        // claimed the name first.
        auto [it, fresh] = taken.emplace(output, input);
        if (!fresh)
            throw usage_error(it->second + " and " + input + " would both be written to " + output);
        note_input(input);
        jobs.push_back({input, output, format});
    }
    // The folder is made only after the names have been checked, so a clash between them leaves no
    // new folder behind.
    make_folder(folder);
    // Two names that end in one file (a link in the folder to another
    // output or to its target, hard links of one file) would lose one
    // result: refused before anything is written.
    std::map<std::string, std::string> identities;  // identity -> output
    for (const conversion &job : jobs) {
        auto [it, fresh] = identities.emplace(output_identity(job.output), job.output);
        if (!fresh)
            throw usage_error(job.output + " and " + it->second +
                              " are the same file; every output of a batch needs a file of its own");
        note_contained_output(job.output);
    }
    progress_line progress(jobs.size());
    active_progress = &progress;
    int first_failure = exit_ok;
    size_t failed = 0, skipped = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // Existence is tested when the file's turn comes, not while planning, so an output that
        // appeared during the batch is skipped too.
        if (a.has("skip-existing") && output_exists(jobs[i].output)) {
            records.push_back({jobs[i].input, jobs[i].output, "skipped", 0, ""});
            ++skipped;
            if (!quiet_run) progress.done_line(i, jobs[i].input, "skipped, " + jobs[i].output + " exists");
            continue;
        }
        if (!quiet_run) progress.show(i, jobs[i].input);
        const auto file_start = std::chrono::steady_clock::now();
        try {
            // The inner try turns bad_alloc into a failure that the outer handler can catch;
            // handlers of one try do not catch what a sibling throws. One picture too big for
            // memory thus fails alone and the batch goes on.
            try {
                convert(jobs[i]);
            } catch (const std::bad_alloc &) {
                throw io_error("out of memory converting " + jobs[i].input);
            }
            records.push_back({jobs[i].input, jobs[i].output, "written", seconds_since(file_start), ""});
            if (!quiet_run) progress.done_line(i, jobs[i].input, seconds_text(records.back().seconds) + " s");
        } catch (const failure &e) {
            const exit_code code = exit_code_of(e);
            // These two codes concern the run as a whole and would come up again for the files
            // that follow, so the batch stops without a summary. The pointer is reset first
            // because unwinding destroys progress.
            if (code == exit_usage || code == exit_no_module) {
                active_progress = nullptr;
                throw;
            }
            progress.clear();
            fprintf(stderr, "korvan-filter: %s\n", printable(e.what()).c_str());
            // The record keeps the raw message, since json_string does its own escaping; printable
            // is applied only for the terminal.
            records.push_back({jobs[i].input, jobs[i].output, "failed", seconds_since(file_start), e.what()});
            // Later failures do not replace the code: a refused conversion (3) followed by an
            // unreadable file (1) still returns 3.
            if (first_failure == exit_ok) first_failure = code;
            ++failed;
        }
    }
    progress.clear();
    active_progress = nullptr;
    const double total = seconds_since(start);
    // A failure brings out the total even in a quiet run. With 20 jobs, 2 failed and 3 skipped, it
    // reports 15 of 20 converted.
    if (!quiet_run || failed) {
        fprintf(stderr, "korvan-filter: %zu of %zu files converted into %s", jobs.size() - failed - skipped,
                jobs.size(), printable(folder).c_str());
        if (failed) fprintf(stderr, "; %zu failed", failed);
        if (skipped) fprintf(stderr, "; %zu skipped (output there already)", skipped);
        fprintf(stderr, "; %s s in all\n", seconds_text(total).c_str());
    }
    // Reached with failed files as well, so the summary covers a partly failed batch. total was
    // taken before, and so excludes the time to write it.
    if (!json.empty()) write_summary(json, records, total);
    return first_failure;
}

std::string single_input(const std::vector<std::string> &positional) {
    if (positional.empty()) throw usage_error("missing the input file");
    if (positional.size() > 1)
        throw usage_error("one input file only, got \"" + positional[1] +
                          "\" too (--out-dir DIR converts several)");
    note_input(positional[0]);
    return positional[0];
}

frame read_packed_frame(const std::string &path, uint32_t fourcc, frame_size size,
                        const std::string &what, const io_options &io) {
    const std::string frame_what =
        "a " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " + what;
    // The pixel limit is checked on the size given by the user, before the file is read.
    check_input_pixels(frame_what, size.width, size.height, io);
    const std::vector<uint8_t> bytes =
        read_exact(path, packed_size(fourcc, size.width, size.height), frame_what);
    return frame_from_packed(bytes, fourcc, size.width, size.height);
}

image rgb_picture_of_yuv(const frame &yuv, unsigned threads) {
    // The packed format follows the depth of the input, with anything but YUGP treated as 8-bit.
    // The transform lookup and the destination frame must both use this same code and size, as the
    // call writes one through the other.
    const uint32_t packed = yuv.fourcc == KORVAN_FOURCC_YUGP ? KORVAN_FOURCC_RGB6 : KORVAN_FOURCC_BGR3;
    const korvan_host::prepared_transform fn =
        module_host::get().require(korvan_slot_yuv_to_rgb, packed, yuv.fourcc, yuv.width, yuv.height);
    const frame dst = make_frame(packed, yuv.width, yuv.height);
    call_yuv_to_rgb(threads, fn, dst, yuv);
    return rgb_image_from_packed(dst);
}

void warn(const std::string &what) {
    // Without this the warning would start in the middle of a drawn bar. The next call to show
    // draws it again.
    if (active_progress != nullptr) active_progress->clear();
    fprintf(stderr, "korvan-filter: warning: %s\n", printable(what).c_str());
}

void report_written(const std::string &path, int width, int height, const std::string &what) {
    if (quiet_run) return;
    if (active_progress != nullptr) active_progress->clear();
    // When the picture itself goes to standard output, this line must go elsewhere or it would end
    // up inside the picture's data.
    fprintf(path == "-" ? stderr : stdout, "wrote %s (%dx%d, %s)\n", printable(output_name(path)).c_str(),
            width, height, printable(what).c_str());
}

}  // namespace korvan_cli
