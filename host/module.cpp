/*
 * Finds, loads and unloads the filter module's shared library and hands out the functions it
 * exports. A load goes from locating a file, through choosing a variant this processor can run, to
 * opening the library, asking its export for the function list and copying that list into the
 * module object. Each load drops whatever was loaded before it starts, so a failed one leaves the
 * object empty. The library handle belongs to one object at a time, and pointers obtained through
 * it are usable only while it stays open. Exceptions inside a load become a no_resources status.
 */
#include "host/korvan_host.h"

#include <filesystem>
#include <stdlib.h>
#include <string.h>

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvan_host {

namespace {

#if defined(_WIN32)
// Must run right after the failing call, since later system calls may overwrite the thread's error
// code. FormatMessageA returns 0 when it has no text, which gives the fallback such as "error
// 126".
std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   code, 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}
#endif

// The file a module path names. POSIX: dlopen would search the library
// path for a bare name, so a name without a folder is one in the current
// folder. Windows: a name without a folder is one beside the program, where
// LoadLibrary looks first.
std::string module_file(const std::string &path) {
#if defined(_WIN32)
    // The colon counts too: "D:x.dll" already names a drive, so putting the program's folder in
    // front would spoil it.
    if (path.find_first_of("/\\:") != std::string::npos) return path;
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // A return of MAX_PATH means the name was cut off. The bare path is then left to LoadLibrary's
    // own search.
    if (n == 0 || n >= MAX_PATH) return path;
    const std::string program(exe, n);
    const size_t slash = program.find_last_of("/\\");
    // The separator is kept: "C:\app\run.exe" has its last one at index 6, so substr(0, 7) gives
    // "C:\app\" to join the name to.
    return slash == std::string::npos ? path : program.substr(0, slash + 1) + path;
#else
    return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

bool file_exists(const std::string &file) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(file.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so it has to be ruled out before the directory bit
    // means anything.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
#endif
}

// Returns null on failure and writes why only then. The path goes through module_file, so a caller
// probing for a file first must do the same to test the one opened here.
void *open_library(const std::string &path, std::string &why) {
    const std::string file = module_file(path);
#if defined(_WIN32)
    // No error dialog for a DLL that cannot be loaded.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    void *h = reinterpret_cast<void *>(LoadLibraryA(file.c_str()));
    // Read before the error mode is put back, so that SetErrorMode cannot disturb the error code.
    if (h == nullptr) why = last_error_text();
    SetErrorMode(old_mode);
    return h;
#else
    // dlopen would wait for ever on a FIFO, and read a device until it ends.
    struct stat st;
    // When stat itself fails the path still goes on to dlopen, whose message then says what is
    // wrong, such as a missing file.
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at the first call
    // into the module. RTLD_LOCAL keeps the module's symbols from resolving those of libraries
    // loaded later.
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *e = dlerror();
        // dlerror may return null, which must not reach std::string.
        why = e ? e : "unknown reason";
    }
    return h;
#endif
}

void *library_symbol(void *handle, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void close_library(void *handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// A module path split around its variant: folder and name up to "_avx1"
// (or another variant's suffix), the variant, and the extension.
struct variant_path {
    bool named = false;  // the file name carries a variant suffix
    std::string stem, extension;
    variant which = variant::avx1;
    // Meaningful only when named is set; otherwise stem and extension are empty. With stem "lib/f"
    // and extension ".so", avx2 gives "lib/f_avx2.so".
    std::string of(variant v) const { return stem + "_" + variant_name(v) + extension; }
};

// The variant the others build on, taken for a file not named as a variant:
// neon on AArch64, avx1 on x86.
variant base_variant(const cpu_support &cpu) { return cpu.neon ? variant::neon : variant::avx1; }

// For "bin.d/f_avx2.so" the name starts at 6 and the last dot is at 12, giving stem "bin.d/f",
// variant avx2 and extension ".so". "f_avx2.so.1" is not named, because what stands before its
// last dot ends in ".so".
variant_path split_variant_path(const std::string &path) {
    variant_path p;
    const size_t slash = path.find_last_of("/\\");
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: "a.b/f" is split at its end. This also keeps dot at
    // or after name_start, so the subtraction below cannot wrap.
    if (dot == std::string::npos || dot < name_start) dot = path.size();
    const std::string before = path.substr(0, dot);
    for (variant v : all_variants) {
        const std::string suffix = std::string("_") + variant_name(v);
        // Strictly greater, so at least one character must precede the suffix: "_avx1.so" does not
        // count as named.
        if (before.size() - name_start > suffix.size() &&
            before.compare(before.size() - suffix.size(), suffix.size(), suffix) == 0) {
            p.named = true;
            p.stem = before.substr(0, before.size() - suffix.size());
            p.extension = path.substr(dot);
            p.which = v;
        }
    }
    return p;
}

}  // namespace

// These names serve as file suffixes and as the accepted values of KORVAN_VARIANT, so changing one
// changes which files are found.
const char *variant_name(variant v) {
    switch (v) {
        case variant::avx1: return "avx1";
        case variant::avx2: return "avx2";
        case variant::avx512: return "avx512";
        case variant::neon: return "neon";
    }
    return "avx1";
}

// Each x86 variant also demands the levels below it, so avx512 is refused if the AVX2 flag is off.
bool cpu_runs(const cpu_support &cpu, variant v) {
    switch (v) {
        case variant::avx1: return cpu.avx;
        case variant::avx2: return cpu.avx && cpu.avx2;
        case variant::avx512: return cpu.avx && cpu.avx2 && cpu.avx512;
        case variant::neon: return cpu.neon;
    }
    return false;
}

module::~module() { unload(); }

// Exchanging the handle for null leaves one owner, so the library is closed once. The source keeps
// a copy of the list, but with loaded_ false its selector returns null.
module::module(module &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      loaded_(std::exchange(other.loaded_, false)),
      get_address_(std::exchange(other.get_address_, nullptr)),
      list_(other.list_),
      path_(std::move(other.path_)),
      variant_(other.variant_) {}

module &module::operator=(module &&other) noexcept {
    // Without this test, self-assignment would close the library and lose the module.
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        loaded_ = std::exchange(other.loaded_, false);
        get_address_ = std::exchange(other.get_address_, nullptr);
        list_ = other.list_;
        path_ = std::move(other.path_);
        variant_ = other.variant_;
    }
    return *this;
}

// Can be called repeatedly, as the handle is cleared after closing. Selectors and prepared
// transforms handed out earlier point into the closed library and must not be called again.
void module::unload() {
    if (handle_ != nullptr) close_library(handle_);
    handle_ = nullptr;
    loaded_ = false;
    get_address_ = nullptr;
    list_ = func_list{};
    path_.clear();
    variant_ = variant::avx1;
}

status module::load(const std::string &path) { return load(path, detect_cpu_support()); }

status module::load(const std::string &path, const cpu_support &cpu) {
    try {
        return load_file(path, cpu);
    } catch (...) {
        unload();
        return status(error_kind::no_resources, "out of memory");
    }
}

status module::load_file(const std::string &path, const cpu_support &cpu) {
    unload();
    // The variant is known from the name before the file is opened: a file
    // whose instructions this processor lacks is never run, whoever asks.
    const variant_path named = split_variant_path(path);
    // An unnamed file is checked as the baseline, so on x86 it is refused only where AVX is
    // lacking.
    const variant which = named.named ? named.which : base_variant(cpu);
    if (!cpu_runs(cpu, which))
        return status(error_kind::variant_refused,
                      std::string("this processor (or its operating system) cannot run the ") + variant_name(which) +
                          " variant of the filter module (" + path + ")");
    std::string why;
    void *handle = open_library(path, why);
    if (handle == nullptr)
        return status(error_kind::module_not_found, "cannot load the filter module " + path + ": " + why);
    auto get_address =
        reinterpret_cast<korvan_get_function_address_fn>(library_symbol(handle, KORVAN_EXPORT_NAME));
    if (get_address == nullptr) {
        close_library(handle);
        return status(error_kind::export_missing,
                      path + " is not a korvan filter module: it has no " KORVAN_EXPORT_NAME);
    }
    // handle_ is still null here, and has to be: attach unloads when it is set, which would close
    // the very library being attached.
    status s = attach(get_address);
    if (!s.ok()) {
        close_library(handle);
        return status(s.kind(), path + ": " + s.message());
    }
    // Stored before the path is copied, so that if the copy throws, the unload in the caller's
    // handler closes the library.
    handle_ = handle;
    path_ = path;
    variant_ = which;
    return s;
}

status module::load_best_variant(const std::string &avx1_path) {
    const char *forced = getenv("KORVAN_VARIANT");
    return load_best_variant(avx1_path, detect_cpu_support(), forced ? forced : "");
}

status module::load_best_variant(const std::string &avx1_path, const cpu_support &cpu,
                                 const std::string &forced) {
    try {
        return load_variant(avx1_path, cpu, forced);
    } catch (...) {
        unload();
        return status(error_kind::no_resources, "out of memory");
    }
}

// A forced variant is loaded or reported as an error, with no fallback. Without one, the path
// decides: a baseline name lets the best sibling be chosen, while other names are loaded as given.
status module::load_variant(const std::string &avx1_path, const cpu_support &cpu, const std::string &forced) {
    unload();
    const variant base = base_variant(cpu);
    if (!cpu_runs(cpu, base))
        return status(error_kind::variant_refused,
                      "this processor (or its operating system) does not run AVX, which every variant of "
                      "the filter module needs");
    const variant_path p = split_variant_path(avx1_path);
    if (!forced.empty()) {
        const variant *wanted = nullptr;
        // By reference, because wanted keeps the address after the loop; it must point into
        // all_variants, not at a loop copy.
        for (const variant &v : all_variants)
            if (forced == variant_name(v)) wanted = &v;
        if (wanted == nullptr)
            return status(error_kind::variant_refused, "unknown module variant \"" + forced +
                                                           "\" (the variants are avx1, avx2, avx512 and neon)");
        if (!cpu_runs(cpu, *wanted))
            return status(error_kind::variant_refused,
                          std::string("this processor (or its operating system) cannot run the ") + forced +
                              " variant of the filter module");
        if (!p.named) {
            if (*wanted == base) return load_file(avx1_path, cpu);
            return status(error_kind::variant_refused, avx1_path + " is not named as a variant of the filter "
                                                                   "module, so it has no " + forced + " sibling");
        }
        // The forced variant overrides the one in the path: "f_avx2.so" with avx1 forced loads
        // "f_avx1.so".
        return load_file(p.of(*wanted), cpu);
    }
    // A path that names a variant other than the baseline asks for that one.
    if (!p.named || p.which != base) return load_file(avx1_path, cpu);
    // Walks all_variants from its last entry back to the baseline, so the table's order is the
    // order of preference. Testing k-- > 0 lets the unsigned index stop after 0 without wrapping
    // in the body.
    for (size_t k = sizeof all_variants / sizeof all_variants[0]; k-- > 0;) {
        const variant v = all_variants[k];
        if (v == base) break;
        // The first sibling that exists and can run is final: if it fails to load, its error is
        // returned and lower variants are not tried.
        if (cpu_runs(cpu, v) && file_exists(module_file(p.of(v)))) return load_file(p.of(v), cpu);
    }
    return load_file(p.of(base), cpu);
}

status module::load_found(const module_search &where) {
    try {
        const char *env = getenv("KORVAN_VARIANT");
        // The caller's variant wins over the environment. An unset or empty KORVAN_VARIANT forces
        // nothing.
        const std::string forced = !where.variant.empty() ? where.variant : env ? env : "";
        return load_variant(locate_module(where), detect_cpu_support(), forced);
    } catch (...) {
        unload();
        return status(error_kind::no_resources, "out of memory");
    }
}

// The baseline variant's name, from which load_variant derives the siblings' names.
std::string module_file_name() {
#if defined(_WIN32)
    return "korvan_img_filter_dll_avx1.dll";
#elif defined(__aarch64__)
    return "korvan_img_filter_dll_neon.so";
#else
    return "korvan_img_filter_dll_avx1.so";
#endif
}

// Folder without its trailing separator, as in "/opt/app/bin" for "/opt/app/bin/tool", or empty
// when it cannot be told. A null address asks for the running program.
std::string folder_of_code(const void *address) {
    std::string file;
#if defined(_WIN32)
    HMODULE m = nullptr;
    // The flag for an unchanged reference count means there is no handle to free afterwards. With
    // a null address m stays null, which GetModuleFileNameA takes as the program.
    if (address != nullptr &&
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &m))
        return "";
    char name[MAX_PATH];
    const DWORD n = GetModuleFileNameA(m, name, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    file.assign(name, n);
#else
    // The running program: its file, links resolved. A shared library:
    // the file the dynamic loader opened it from.
    Dl_info info{};
    // A loader name without a slash tells no folder, as for a program started through PATH, so
    // that case falls back to /proc/self/exe.
    if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] != '\0' &&
        strchr(info.dli_fname, '/') != nullptr) {
        file = info.dli_fname;
    } else {
        char name[4096];
        const ssize_t n = readlink("/proc/self/exe", name, sizeof name - 1);
        if (n <= 0) return "";
        // readlink writes no terminating zero, so the length has to come from n.
        file.assign(name, size_t(n));
    }
#endif
    const size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? "" : file.substr(0, slash);
}

// The caller's path comes first, then KORVAN_MODULE, both returned unchecked. After them come the
// installed and build-tree folders relative to the anchor's code: "/opt/app/bin" with "../lib"
// looks in "/opt/app/lib". Only the baseline file is probed, so a folder holding just another
// variant is passed over.
std::string locate_module(const module_search &where) {
    if (!where.given.empty()) return where.given;
    const char *env = getenv("KORVAN_MODULE");
    if (env != nullptr && env[0] != '\0') return env;
    const std::string name = module_file_name();
    const std::string folder = folder_of_code(where.anchor);
    if (folder.empty()) return name;
    std::string first;
    for (const std::string *relative : {&where.installed, &where.build_tree}) {
        if (relative->empty()) continue;
        // (lexically normal, so that the path a caller shows has no "dir/.." in it)
        const std::string file = std::filesystem::path(*relative == "." ? folder + "/" + name
                                                                         : folder + "/" + *relative + "/" + name)
                                     .lexically_normal()
                                     .string();
        if (file_exists(file)) return file;
        if (first.empty()) first = file;
    }
    // With no file found, the first candidate is still returned, so that the load's error names a
    // full path.
    return first.empty() ? name : first;
}

// Also usable without a library: handle_ then stays null, so selector works while symbol returns
// null.
status module::attach(korvan_get_function_address_fn get_function_address) {
    if (handle_ != nullptr) unload();
    loaded_ = false;
    list_ = func_list{};
    if (get_function_address == nullptr)
        return status(error_kind::export_missing, "no " KORVAN_EXPORT_NAME " given");
    auto get_list = reinterpret_cast<get_func_list_fn>(get_function_address("get_func_list"));
    if (get_list == nullptr)
        return status(error_kind::no_function_list, "the module's export does not answer get_func_list");
    // Fills the list reset above; loaded_ is set only afterwards, so selector never reads a list
    // that was not filled.
    get_list(&list_);
    get_address_ = get_function_address;
    loaded_ = true;
    return status();
}

void *module::symbol(const char *name) const { return handle_ ? library_symbol(handle_, name) : nullptr; }

void *module::symbol_by_ordinal(unsigned ordinal) const {
#if defined(_WIN32)
    return handle_ ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)))
                   : nullptr;
#else
    (void)ordinal;
    return nullptr;
#endif
}

// Slots count from 1, so 0 is refused like any number past korvan_slot_count.
transform_selector module::selector(int slot) const {
    if (!loaded_ || slot < 1 || slot > korvan_slot_count) return nullptr;
    return KORVAN_SELECTOR(&list_, slot);
}

prepared_transform module::prepare(int slot, const img_type &dst, const img_type &src) const {
    prepared_transform t;
    t.slot = slot;
    t.dst = dst;
    t.src = src;
    const transform_selector select = selector(slot);
    // The selector is the module's own code, called with both image types to choose a function.
    // Without a selector, fn keeps its initial value, while slot and types are still recorded.
    if (select != nullptr) t.fn = select(dst, src);
    return t;
}

}  // namespace korvan_host
