#pragma once
// The GTK backend as the library sees it: the GTK module beside the library is opened on the first
// window, message box or file chooser, and never closed. Without the module everything behaves as GTK
// does without a display: no dialog can be created, boxes answer as closed, choosers as cancelled.
#include "promptui/DialogBackend.h"

namespace OrvalisDll {

class LazyGtkBackend : public DialogBackend {
public:
    std::unique_ptr<DialogWindow> openDialog(const DialogView& view) override;
    int messageBox(const std::string& caption, const std::string& text, unsigned style) override;
    bool chooseOpenFile(std::string& path) override;
    bool chooseSaveFile(const std::string& proposed, std::string& path) override;
    bool chooseOpenFiles(std::vector<std::string>& paths) override;

private:
    // The module's backend; null when the module cannot be opened (tried once).
    DialogBackend* gtk();

    bool tried_ = false;
    DialogBackend* gtk_ = nullptr;
};

} // namespace OrvalisDll
