#include "core/dependencies/dependencies.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/main_queue.h"

namespace tolvane::Dependencies {

Container& Container::shared() {
    // Never destroyed: services registered at start-up live until the
    // process ends, also while other static objects are torn down.
    static Container* container = new Container();
    return *container;
}

namespace detail {

namespace {
std::string demangled(const char* mangled) {
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && readable) ? readable : mangled;
    std::free(readable);
    return name;
}
}  // namespace

std::string typeName(const std::type_info& type) { return demangled(type.name()); }
std::string typeName(std::type_index type) { return demangled(type.name()); }

void stopForMissingService(const std::type_info& type, const Name& name) {
    std::fprintf(stderr, "Dependencies: no service of type %s registered under the name \"%s\"\n",
                 typeName(type).c_str(), name.rawValue.c_str());
    std::fflush(stderr);
    std::abort();
}

void requireMainThreadForRegistration() { requireMainThread("Dependencies::Container::registerDependency"); }

}  // namespace detail
}  // namespace tolvane::Dependencies
