#include "host/korvan_host.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvan_host {

namespace {

#if defined(_WIN32)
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

void *open_library(const std::string &path, std::string &why) {
#if defined(_WIN32)
    // No error dialog for a DLL that cannot be loaded.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    void *h = reinterpret_cast<void *>(LoadLibraryA(path.c_str()));
    if (h == nullptr) why = last_error_text();
    SetErrorMode(old_mode);
    return h;
#else
    // dlopen searches the library path for a bare name; always name a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *e = dlerror();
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

}  // namespace

module::~module() { unload(); }

module::module(module &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      loaded_(std::exchange(other.loaded_, false)),
      list_(other.list_) {}

module &module::operator=(module &&other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        loaded_ = std::exchange(other.loaded_, false);
        list_ = other.list_;
    }
    return *this;
}

void module::unload() {
    if (handle_ != nullptr) close_library(handle_);
    handle_ = nullptr;
    loaded_ = false;
    list_ = func_list{};
}

status module::load(const std::string &path) {
    unload();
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
    status s = attach(get_address);
    if (!s.ok()) {
        close_library(handle);
        return status(s.kind(), path + ": " + s.message());
    }
    handle_ = handle;
    return s;
}

status module::attach(korvan_get_function_address_fn get_function_address) {
    if (handle_ != nullptr) unload();
    loaded_ = false;
    list_ = func_list{};
    if (get_function_address == nullptr)
        return status(error_kind::export_missing, "no " KORVAN_EXPORT_NAME " given");
    auto get_list = reinterpret_cast<get_func_list_fn>(get_function_address("get_func_list"));
    if (get_list == nullptr)
        return status(error_kind::no_function_list, "the module's export does not answer get_func_list");
    get_list(&list_);
    loaded_ = true;
    return status();
}

transform_selector module::selector(int slot) const {
    if (!loaded_ || slot < 1 || slot > korvan_slot_count) return nullptr;
    return KORVAN_SELECTOR(&list_, slot);
}

}  // namespace korvan_host
