// System libraries opened at their first use instead of before `main`, so that start-up loads none of
// them (and none of the libraries they bring) until something needs them.
#pragma once
#include <dlfcn.h>

#include <string>

#include "kit/result.hpp"

namespace kit::library {

// The library by file or soname, kept open for the process; the error is the loader's text.
inline Result<void*> open(const std::string& file) {
    if (void* lib = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return lib;
    const char* e = ::dlerror();
    return err(e ? std::string(e) : file + ": cannot be opened");
}

// Sets `out` to the library's function of that name; false when it has none.
template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(lib, name));
    return out != nullptr;
}

}  // namespace kit::library
