/*
 * Loads the module and lends out runners for it. Both constructors pass through `loaded`, so a
 * load that fails throws and no loaded_module comes to exist. borrow then serves calls from the
 * cache built on that module.
 */
#include "python/src/loaded_module.h"

namespace korvan_python {

namespace {

korvan_host::module loaded(const korvan_host::status &s, korvan_host::module m) {
    if (!s.ok()) throw korvan_error(s.message());
    return m;
}

// An address inside this extension: the search's folders are relative to it.
void anchor() {}

korvan_host::module found(const std::string &given, const std::string &installed, const std::string &build_tree,
                          const std::string &variant) {
    korvan_host::module_search where;
    where.given = given;
    where.anchor = reinterpret_cast<const void *>(&anchor);
    where.installed = installed;
    where.build_tree = build_tree;
    where.variant = variant;
    korvan_host::module m;
    // The load fills `m` in place, so its status is taken before `m` is moved on.
    const korvan_host::status s = m.load_found(where);
    return loaded(s, std::move(m));
}

korvan_host::module file(const std::string &path) {
    korvan_host::module m;
    const korvan_host::status s = m.load(path);
    return loaded(s, std::move(m));
}

}  // namespace

// module_ must be initialised before runners_, which is built from it; their order in the class
// sees to that.
loaded_module::loaded_module(const std::string &given, const std::string &installed, const std::string &build_tree,
                             const std::string &variant)
    : module_(found(given, installed, build_tree, variant)) {}

loaded_module::loaded_module(const std::string &path) : module_(file(path)) {}

korvan_host::runner_cache::lease loaded_module::borrow(unsigned threads) {
    korvan_host::runner_cache::lease lease = runners_.borrow(threads);
    // run_frame dereferences the lease unchecked, so an empty one has to become an exception here.
    if (!lease) throw korvan_error("no memory for a runner of " + std::to_string(threads) + " threads");
    return lease;
}

}  // namespace korvan_python
