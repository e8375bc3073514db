// korvan-filter: converts image files with the korvan image-filter module,
// which it loads at run time and reaches only through the module's export.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <exception>
#include <new>

#include "camera/files/file_io.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"

#ifndef KORVAN_FILTER_VERSION
// Applies only when the build has not already defined a version of its own.
#define KORVAN_FILTER_VERSION "0.1.0"
#endif

namespace korvan_cli {

using namespace korvan_camera;

namespace {

// Adding a row is enough to make a command known: print_overview lists the rows in this order, and
// find_command both matches against them and draws its suggestions from them. The words help and
// --version are not rows, because run handles them before it looks here, so a row with either name
// would never be reached.
const command commands[] = {
    {"yuv2rgb", "planar YUV 4:4:4 raw file (8 or 16 bits) to a colour picture", fixed_usage<yuv2rgb_usage>,
     run_yuv2rgb},
    {"demosaic", "8- or 16-bit Bayer mosaic (grey PNG, TIFF or raw) to a colour picture", fixed_usage<demosaic_usage>,
     run_demosaic},
    {"mosaic", "colour picture to an 8- or 16-bit Bayer mosaic (grey picture or raw)", fixed_usage<mosaic_usage>,
     run_mosaic},
    {"demo", "built-in test chart through every conversion the module offers", fixed_usage<demo_usage>, run_demo},
    {"develop", "camera raw file (DNG, makers' raw) to an sRGB picture", develop_usage, run_develop},
    {"filter", "noise reduction and sharpening of grey, colour or planar YUV pictures", fixed_usage<filter_usage>,
     run_filter},
};

void print_overview(FILE *out) {
    fprintf(out,
            "usage: korvan-filter COMMAND [OPTIONS] [FILES]\n"
            "       korvan-filter COMMAND --help\n"
            "\n"
            "Converts image files with the korvan image-filter module.\n"
            "\n"
            "commands:\n");
    // Names are padded to nine characters so that the summaries line up with the fixed help line
    // below; "demo" gets five spaces of padding. A longer name would push its own summary out of
    // the column.
    for (const command &c : commands) fprintf(out, "  %-9s %s\n", c.name, c.summary);
    fprintf(out,
            "  help      this text, or help COMMAND for a command's options\n"
            "\n"
            "  --version print the program's version and the module it loads\n"
            "\n"
            "The module korvan_img_filter_dll_avx1 is loaded from $KORVAN_MODULE when\n"
            "set, otherwise from ../lib/korvan_img_filter/ beside an installed\n"
            "program, or from the folder of this program; of its variants there\n"
            "(korvan_img_filter_dll_avx2, _avx512) the fastest this processor runs,\n"
            "or the one named by $KORVAN_VARIANT or --variant. A variant this\n"
            "processor cannot run is refused.\n"
            "\n"
            "exit status:\n");
    for (const exit_code_meaning &e : exit_code_table) fprintf(out, "  %d  %s\n", e.code, e.meaning);
}

// Prints the command's own options first, then those shared by the commands.
void print_usage(const command &c) {
    fputs(c.usage().c_str(), stdout);
    fputs(common_options_usage, stdout);
}

// The match is exact and case-sensitive. The returned reference points into the static table, so
// callers may keep it. When nothing matches, the loop has collected every name by its end, ready
// for the suggestion.
const command &find_command(const std::string &name) {
    std::vector<std::string> names;
    for (const command &c : commands) {
        if (name == c.name) return c;
        names.push_back(c.name);
    }
    // An empty guess means no suggestion, and the message then ends after the quoted name.
    const std::string guess = closest_name(name, names);
    throw usage_error("unknown command \"" + name + "\"" +
                      (guess.empty() ? "" : " (did you mean \"" + guess + "\"?)"));
}

// Looks at the plain words without parsing them, so help is found even beside options that are
// wrong. The search stops at "--": for the words "--", "--help" the answer is false and the
// command receives both.
bool asks_for_help(const arg_list &args) {
    for (const std::string &a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Returns the exit status, or throws and leaves the report to main.
int run(const arg_list &words) {
    if (words.empty()) {
        print_overview(stderr);
        return exit_usage;
    }
    const std::string &name = words[0];
    const arg_list rest(words.begin() + 1, words.end());
    if (name == "--help" || name == "-h" || name == "help") {
        if (rest.empty()) {
            print_overview(stdout);
            return exit_ok;
        }
        // Only the first word after help counts; an unknown one ends in the usage error of
        // find_command.
        print_usage(find_command(rest[0]));
        return exit_ok;
    }
    if (name == "--version") {
        printf("korvan-filter %s\n", KORVAN_FILTER_VERSION);
        // The module is named too; one that cannot be loaded is told, the
        // version still printed.
        try {
            const module_host &m = module_host::get();
            printf("module %s, variant %s\n", m.path().c_str(), m.variant());
        } catch (const cli_error &e) {
            printf("module not loaded: %s\n", printable(e.what()).c_str());
        }
        return exit_ok;
    }
    // Looked up before the help check, so an unknown command followed by --help is still an error.
    const command &c = find_command(name);
    if (asks_for_help(rest)) {
        print_usage(c);
        return exit_ok;
    }
    try {
        return c.run(rest);
    } catch (const korvan_camera::failure &e) {
        // Only usage errors gain the pointer to the command's help. An unknown command never gets
        // it, since find_command runs outside this try.
        if (exit_code_of(e) == exit_usage)
            throw usage_error(std::string(e.what()) + "\n(korvan-filter " + c.name +
                              " --help shows the options)");
        // Rethrows the same object, so main's exit_code_of sees the original type and not a copy
        // cut down to the base class.
        throw;
    }
}

}  // namespace

}  // namespace korvan_cli

// Messages and data written to standard output must have arrived: a full
// disk or a closed pipe there is a failure like any other write.
int checked_stdout(int code) {
    // The flush forces out what is still buffered, while ferror also reports a write that failed
    // earlier.
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        fprintf(stderr, "korvan-filter: cannot write standard output: %s\n", strerror(errno));
        // A failed write only replaces success; a command that had already failed keeps its more
        // specific code.
        return code == korvan_cli::exit_ok ? korvan_cli::exit_failure : code;
    }
    return code;
}

int main(int argc, char **argv) {
    using namespace korvan_cli;
    // Comes before run, so it is in effect before any command starts.
    remove_temporaries_on_signals();
    try {
        return checked_stdout(run(arg_list(argv + 1, argv + argc)));
    } catch (const korvan_camera::failure &e) {
        fprintf(stderr, "korvan-filter: %s\n", printable(e.what()).c_str());
        return checked_stdout(exit_code_of(e));
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one. The fixed text avoids building a string when memory has run out.
        fprintf(stderr, "korvan-filter: out of memory\n");
        return exit_failure;
    } catch (const std::exception &e) {
        fprintf(stderr, "korvan-filter: %s\n", printable(e.what()).c_str());
        return exit_failure;
    }
}
