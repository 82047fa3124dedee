// SPDX-License-Identifier: MIT
// shared_library.h - a library loaded at run time, and its functions bound
// by name: libcups, Net-SNMP and Avahi's client are loaded only when a
// printer or a search needs them, so that no other run pays for them.
#pragma once

#include <string>
#include <type_traits>

namespace host {

class SharedLibrary {
public:
    // Opens soname (RTLD_NOW, RTLD_LOCAL). False with why set to the loader's
    // reason when it cannot be loaded.
    bool open(const char* soname, std::string& why);
    // Points function at the symbol called name; a name not found leaves it
    // null and is kept as missing() (the first such).
    template <class Function>
    void bind(Function& function, const char* name) {
        static_assert(std::is_pointer_v<Function>);
        if (void* symbol = lookup(name))
            function = reinterpret_cast<Function>(symbol);
        else if (!missing_)
            missing_ = name;
    }
    const char* missing() const { return missing_; }
    // Unloads a library that was refused; one kept is never closed, as its
    // users may call into it until the end.
    void close();

private:
    void* lookup(const char* name) const;
    void* handle_ = nullptr;
    const char* missing_ = nullptr;
};

}  // namespace host
