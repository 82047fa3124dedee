// SPDX-License-Identifier: MIT
#include "host/common/shared_library.h"

#include <dlfcn.h>

namespace host {

bool SharedLibrary::open(const char* soname, std::string& why) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    // dlerror clears its message once read, so a second call here would return null.
    const char* reason = ::dlerror();
    why = reason ? reason : "no reason given";
    return false;
}

void* SharedLibrary::lookup(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void SharedLibrary::close() {
    if (handle_) ::dlclose(handle_);
    // Makes a second close do nothing and lookup return null instead of using a stale handle.
    handle_ = nullptr;
}

}  // namespace host
