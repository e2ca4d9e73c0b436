/*
 * Loads the GTK module on first need and forwards each dialog call to its backend. openGtkModule
 * opens the module file beside the library, binds the entry function and calls it. gtk keeps the
 * result of that first attempt, so a missing module is not tried again and each later call gives
 * the fallback answer.
 */
#include "promptui/LazyGtkBackend.h"

#include "promptui/GtkModule.h"
#include "promptui/OwnModule.h"

namespace OrvalisDll {

namespace {

DialogBackend* openGtkModule()
{
    const char* const what = "the GTK module";
    kplatform::SharedObject module = openOwnModule(kGtkModuleFile, what);
    if (!module)
        return nullptr;
    GtkModuleEntry entry = nullptr;
    // A module that opens but lacks the entry symbol is logged and treated as absent.
    if (!kplatform::bindFunction(module.get(), kGtkModuleEntry, entry)) {
        kplatform::logOpenFailure(what);
        return nullptr;
    }
    DialogBackend* backend = entry();
    // The handle is released only when the entry gives a backend; on failure it stays with the
    // SharedObject.
    if (backend)
        module.release();  // never closed: GTK stays loaded until the process ends
    return backend;
}

} // namespace

DialogBackend* LazyGtkBackend::gtk()
{
    // tried_ tells "not tried yet" from "tried and failed", since both leave gtk_ null.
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
