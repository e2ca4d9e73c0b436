#pragma once
// A shared object opened with dlopen, closed when its holder goes unless released (kept for the process),
// and binding its functions by name.
#include <dlfcn.h>

#include <memory>

namespace kplatform {

struct SharedObjectCloser {
    void operator()(void* module) const { ::dlclose(module); }
};
using SharedObject = std::unique_ptr<void, SharedObjectCloser>;

// Sets `function` to the object's function of that name; false when it has none.
template <typename F>
bool bindFunction(void* module, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(module, name));
    return function != nullptr;
}

} // namespace kplatform
