/*
 * Chooses the file format in which an output is written. An explicit option value wins and the
 * path is then not examined. Otherwise the lower-cased extension is looked up, taken from a link's
 * target if the path has none, and a stream without an extension falls back to PNG. Whatever
 * remains is refused with an exception, so a caller that gets a value can use it directly.
 */
#include "tools/output_format.h"

#include <ctype.h>

#include <filesystem>
#include <vector>

#include "camera/files/file_io.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"

namespace korvan_cli {

using namespace korvan_camera;

namespace {

struct format_name_entry {
    const char *option;  // --output-format value
    file_format format;
};
// Serves both as the list of accepted option values and as their mapping, so a new format name
// needs one row here.
const format_name_entry format_names[] = {
    {"png", file_format::png}, {"tiff", file_format::tiff}, {"jpeg", file_format::jpeg}, {"raw", file_format::raw}};

struct extension_entry {
    const char *extension;
    file_format format;
};
// Entries are lower case and include the dot, because they are compared with the lowered result of
// path::extension().
const extension_entry extensions[] = {{".png", file_format::png},
                                      {".tif", file_format::tiff},
                                      {".tiff", file_format::tiff},
                                      {".jpg", file_format::jpeg},
                                      {".jpeg", file_format::jpeg},
                                      {".raw", file_format::raw},
                                      {".yuv", file_format::raw}};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a byte above 127 would be
    // where char is signed; hence the cast.
    for (char &c : s) c = char(tolower(uint8_t(c)));
    return s;
}

}  // namespace

file_format output_format(const std::string &path, const std::string &given) {
    if (!given.empty()) {
        std::vector<std::string> names;
        for (const format_name_entry &e : format_names) names.push_back(e.option);
        const std::string name = parse_choice(given, names, "--output-format");
        for (const format_name_entry &e : format_names)
            if (name == e.option) return e.format;
    }
    // A link without an extension of its own is named by its target.
    std::string extension = lower(std::filesystem::path(path).extension().string());
    if (extension.empty() && path != "-")
        extension = lower(std::filesystem::path(link_target(path)).extension().string());
    for (const extension_entry &e : extensions)
        if (extension == e.extension) return e.format;
    // Tested after the table, so a FIFO named out.tif gets TIFF, not PNG.
    if (extension.empty() && is_stream_output(path)) return file_format::png;
    std::error_code ec;
    // With the error_code overload a failed check yields false instead of throwing, and the usage
    // error below is reported.
    if (std::filesystem::is_directory(path, ec)) throw io_error("cannot write " + path + ": it is a folder");
    throw usage_error("cannot tell the format of " + output_name(path) +
                      " from its extension: name it .png, .tif, .tiff, .jpg, .jpeg, .raw or .yuv, or "
                      "give --output-format png|tiff|jpeg|raw");
}

}  // namespace korvan_cli
