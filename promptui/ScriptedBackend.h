#pragma once
// The scripted dialog backend of test builds. ORVALIS_DIALOG_SCRIPT names a file of JSON lines, taken
// (and removed from the file) one per dialog event in order: {"dialog": kind, "button": "ok" | "cancel" |
// "close", and what is typed or chosen: "text", "confirmation", "password", "path", "paths"}. A line of
// another kind, or no line left, ends that dialog as a cancel. A "fileWithPassword" line with a "path"
// first chooses that file through "Procurar...". ORVALIS_DIALOG_RECORD names a file that gets one JSON
// line per event: the kind, the visible texts, the flags and the button, never a typed secret.
#include "promptui/DialogBackend.h"

#include <json/value.h>

#include <optional>

namespace OrvalisDll {

class ScriptedBackend : public DialogBackend {
public:
    std::unique_ptr<DialogWindow> openDialog(const DialogView& view) override;
    int messageBox(const std::string& caption, const std::string& text, unsigned style) override;
    bool chooseOpenFile(std::string& path) override;
    bool chooseSaveFile(const std::string& proposed, std::string& path) override;
    bool chooseOpenFiles(std::vector<std::string>& paths) override;

    // The next line of the script when it is of `kind`; null otherwise. The line is consumed either way.
    Json::Value take(const std::string& kind);
    // Appends the entry to the record file, if one is named.
    void record(const Json::Value& entry);
    // A choice the next file chooser takes without a line of its own.
    void stashChoice(const std::string& path) { stashed_ = path; }

private:
    bool choose(const std::string& kind, Json::Value entry, std::vector<std::string>& chosen);
    std::optional<std::string> stashed_;
};

} // namespace OrvalisDll
