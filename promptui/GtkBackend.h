#pragma once
// The dialog backend on GTK 3: modal windows titled "Orvalis", message boxes and GtkFileChooser dialogs,
// each run by a loop of its own inside the call. Without a display nothing can be created.
#include "promptui/DialogBackend.h"

namespace OrvalisDll {

class GtkBackend : public DialogBackend {
public:
    std::unique_ptr<DialogWindow> openDialog(const DialogView& view) override;
    int messageBox(const std::string& caption, const std::string& text, unsigned style) override;
    bool chooseOpenFile(std::string& path) override;
    bool chooseSaveFile(const std::string& proposed, std::string& path) override;
    bool chooseOpenFiles(std::vector<std::string>& paths) override;
};

} // namespace OrvalisDll
