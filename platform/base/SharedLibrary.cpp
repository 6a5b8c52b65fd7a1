/*
 * Opens the library and looks up its functions, putting the first failure into words in why_.
 */
#include "platform/base/SharedLibrary.h"

#include <dlfcn.h>

namespace engine {

bool SharedLibrary::Open() {
    handle_ = dlopen(fileName_, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    const char* e = dlerror();
    why_ = std::string("cannot load ") + fileName_ + " (" + (e ? e : "not found") + "); install " + package_ +
           " to " + use_;
    return false;
}

void* SharedLibrary::Symbol(const char* name) {
    void* p = dlsym(handle_, name);
    // Only the first missing name is kept; a non-empty why_ also makes Load return false.
    if (!p && why_.empty()) why_ = std::string(fileName_) + " is too old: " + name + " is missing from it";
    return p;
}

} // namespace engine
