#include "promptui/LazyGtkBackend.h"

#include "platform/SharedObject.h"
#include "promptui/GtkModule.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace OrvalisDll {

namespace {

// The folder of this library's file, from the path it was loaded by; empty when unknown.
std::string libraryFolder()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    if (path.empty() || path.front() != '/') {
        std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
        if (!real)
            return std::string();
        path = real.get();
    }
    return path.substr(0, path.find_last_of('/'));
}

DialogBackend* openGtkModule()
{
    const std::string folder = libraryFolder();
    if (folder.empty())
        return nullptr;
    // By absolute path from the library's own folder only, never through the library search path.
    const std::string path = folder + "/" + kGtkModuleFile;
    kplatform::SharedObject module(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module)
        return nullptr;
    GtkModuleEntry entry = nullptr;
    DialogBackend* backend = kplatform::bindFunction(module.get(), kGtkModuleEntry, entry) ? entry() : nullptr;
    if (backend)
        module.release();  // never closed: GTK stays loaded until the process ends
    return backend;
}

} // namespace

DialogBackend* LazyGtkBackend::gtk()
{
    if (!tried_) {
        tried_ = true;
        gtk_ = openGtkModule();
    }
    return gtk_;
}

std::unique_ptr<DialogWindow> LazyGtkBackend::openDialog(const DialogView& view)
{
    DialogBackend* backend = gtk();
    return backend ? backend->openDialog(view) : nullptr;
}

int LazyGtkBackend::messageBox(const std::string& caption, const std::string& text, unsigned style)
{
    DialogBackend* backend = gtk();
    return backend ? backend->messageBox(caption, text, style) : box::closedAnswer(style);
}

bool LazyGtkBackend::chooseOpenFile(std::string& path)
{
    DialogBackend* backend = gtk();
    return backend && backend->chooseOpenFile(path);
}

bool LazyGtkBackend::chooseSaveFile(const std::string& proposed, std::string& path)
{
    DialogBackend* backend = gtk();
    return backend && backend->chooseSaveFile(proposed, path);
}

bool LazyGtkBackend::chooseOpenFiles(std::vector<std::string>& paths)
{
    DialogBackend* backend = gtk();
    return backend && backend->chooseOpenFiles(paths);
}

} // namespace OrvalisDll
