#pragma once
// A shared object opened with dlopen, closed when its holder goes unless released (kept for the process),
// and binding its functions by name. What cannot be opened or bound is logged (platform/HostLog.h).
#include <dlfcn.h>

#include <memory>
#include <string>

namespace kplatform {

struct SharedObjectCloser {
    void operator()(void* module) const { ::dlclose(module); }
};
using SharedObject = std::unique_ptr<void, SharedObjectCloser>;

// dlopen with RTLD_NOW | RTLD_LOCAL; when that fails, the log names `what` with dlerror()'s text.
SharedObject openSharedObject(const std::string& path, const char* what);

// Sets `function` to the object's function of that name; false when it has none.
template <typename F>
bool bindFunction(void* module, const char* name, F& function)
{
    function = reinterpret_cast<F>(::dlsym(module, name));
    return function != nullptr;
}

// "Could not open <what>: <reason>" in the log; without a reason, dlerror()'s text (call it right after
// the dlopen or dlsym that failed).
void logOpenFailure(const char* what, const std::string& reason = std::string());

} // namespace kplatform
