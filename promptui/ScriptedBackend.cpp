/*
 * Plays dialogs from a script instead of showing them. The file named by ORVALIS_DIALOG_SCRIPT
 * holds one JSON line per dialog, and each dialog, message box or file chooser consumes the first
 * non-blank line and rewrites the file without it. When ORVALIS_DIALOG_RECORD is set, every played
 * dialog is appended to that file as a compact JSON line. A missing or non-matching line plays as
 * a cancel. A file-with-password line may carry a path, which is stashed for the next file chooser
 * and played as Browse before its button.
 */
#include "promptui/ScriptedBackend.h"

#include "host/base/JsonText.h"
#include "host/base/JsonWrapper.h"
#include "host/base/ParseException.h"
#include "platform/AtomicFile.h"
#include "promptui/SecretText.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace OrvalisDll {

namespace {

const char* kindName(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Pin: return "pin";
    case DialogKind::PinConfirmation: return "pinConfirmation";
    case DialogKind::FileWithPassword: return "fileWithPassword";
    }
    return "";
}

std::string buttonOf(const Json::Value& line)
{
    // A line without a string "button" counts as a cancel.
    return line.isObject() && line["button"].isString() ? line["button"].asString() : "cancel";
}

std::string textMember(const Json::Value& line, const char* key)
{
    return line.isObject() && line[key].isString() ? line[key].asString() : std::string();
}

class ScriptedDialogWindow : public DialogWindow {
public:
    ScriptedDialogWindow(ScriptedBackend& backend, const DialogView& view) : backend_(backend), view_(view) {}
    ~ScriptedDialogWindow() override { OrvalisLibrary::wipeSecret(line_); }

    DialogEvent waitEvent() override
    {
        // browsed_ is set only when the previous wait returned Browse; the same line then supplies
        // the button and the field texts.
        if (browsed_) {
            // The second half of a line that first chose a file.
            browsed_ = false;
            return eventOf(buttonOf(line_));
        }
        OrvalisLibrary::wipeSecret(line_);
        line_ = backend_.take(kindName(view_.kind));
        Json::Value entry = describe();
        // With no matching line the dialog is aborted, which the dialog loops treat as a cancel
        // even when Cancel is hidden.
        if (line_.isNull()) {
            entry["button"] = "cancel";
            entry["script"] = "no matching line";
            backend_.record(entry);
            return DialogEvent::Abort;
        }
        // The path is stashed on the backend for the chooser that the Browse event opens, and the
        // record notes that a browse happened.
        if (view_.kind == DialogKind::FileWithPassword && line_["path"].isString()) {
            backend_.stashChoice(line_["path"].asString());
            browsed_ = true;
            entry["browse"] = true;
        }
        entry["button"] = buttonOf(line_);
        backend_.record(entry);
        return browsed_ ? DialogEvent::Browse : eventOf(buttonOf(line_));
    }

    SecretString fieldText(Field field) override
    {
        switch (field) {
        // Every field reads from the current line; a missing member gives an empty text, which the
        // length rules refuse.
        case Field::Pin: return SecretString(textMember(line_, "text"));
        case Field::Confirmation: return SecretString(textMember(line_, "confirmation"));
        case Field::FilePassword: return SecretString(textMember(line_, "password"));
        }
        return SecretString();
    }

    void clearField(Field) override {}
    void focusField(Field) override {}
    void focusBrowse() override {}
    void showPath(const std::string& path) override { shownPath_ = path; }

    void showError(const std::string& text) override
    {
        // Errors go through messageBox, so each one consumes a "message" line of the script and is
        // recorded.
        backend_.messageBox("Erro", text, box::okOnly | box::iconError);
    }

private:
    static DialogEvent eventOf(const std::string& button)
    {
        if (button == "ok")
            return DialogEvent::Ok;
        if (button == "close")
            return DialogEvent::Close;
        // Any button other than "ok" or "close", including a missing one, is Cancel.
        return DialogEvent::Cancel;
    }

    Json::Value describe() const
    {
        Json::Value entry(Json::objectValue);
        entry["dialog"] = kindName(view_.kind);
        if (view_.kind != DialogKind::FileWithPassword)
            entry["label"] = view_.label;
        if (view_.kind == DialogKind::PinConfirmation)
            entry["label2"] = view_.label2;
        if (view_.kind == DialogKind::FileWithPassword)
            entry["shownPath"] = shownPath_;
        entry["hideCancel"] = view_.hideCancel;
        entry["policy"] = view_.passwordPolicy;
        return entry;
    }

    ScriptedBackend& backend_;
    DialogView view_;
    Json::Value line_;
    std::string shownPath_;
    bool browsed_ = false;
};

} // namespace

std::unique_ptr<DialogWindow> ScriptedBackend::openDialog(const DialogView& view)
{
    return std::make_unique<ScriptedDialogWindow>(*this, view);
}

Json::Value ScriptedBackend::take(const std::string& kind)
{
    const char* script = std::getenv("ORVALIS_DIALOG_SCRIPT");
    if (!script || !*script)
        return Json::Value();
    std::ifstream in(script, std::ios::binary);
    if (!in)
        return Json::Value();
    std::stringstream all;
    all << in.rdbuf();
    SecretString content(all.str());
    std::string rest;
    std::string first;
    std::istringstream lines(content.get());
    // Only the first line with a non-blank character is taken. Empty lines are dropped, while
    // whitespace-only lines before it stay in the rest.
    for (std::string line; std::getline(lines, line);) {
        if (first.empty() && line.find_first_not_of(" \t\r") != std::string::npos)
            first = line;
        else if (!line.empty())
            rest += line + "\n";
        OrvalisLibrary::wipeSecret(line);
    }
    SecretString taken(first);
    OrvalisLibrary::wipeSecret(first);
    try {
        // A script that cannot be rewritten would hand out the same line again: a cancel instead.
        kplatform::writeFileAtomically(script, rest, 0600);
        if (taken.get().empty())
            return Json::Value();
        Json::Value parsed = OrvalisLibrary::JsonWrapper().parse(taken.get());
        // Example: a confirm box that takes a line with "dialog":"message" gets a null value and
        // answers as closed.
        if (parsed["dialog"].isString() && parsed["dialog"].asString() == kind)
            return parsed;
        OrvalisLibrary::wipeSecret(parsed);
    } catch (const OrvalisLibrary::ParseException&) {
        // Not a JSON object: a cancel, like a line of another kind.
    } catch (const std::exception&) {
    }
    return Json::Value();
}

void ScriptedBackend::record(const Json::Value& entry)
{
    const char* path = std::getenv("ORVALIS_DIALOG_RECORD");
    if (!path || !*path)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << OrvalisLibrary::toCompactJson(entry) << "\n";
}

int ScriptedBackend::messageBox(const std::string& caption, const std::string& text, unsigned style)
{
    // Any button set other than OK alone is a question and takes a "confirm" line.
    const bool question = (style & box::buttonMask) != box::okOnly;
    const char* kind = question ? "confirm" : "message";
    const Json::Value line = take(kind);
    Json::Value entry(Json::objectValue);
    entry["dialog"] = kind;
    entry["caption"] = caption;
    entry["text"] = text;
    entry["style"] = style;
    const std::string button = line.isNull() ? "cancel" : buttonOf(line);
    entry["button"] = button;
    if (line.isNull())
        entry["script"] = "no matching line";
    record(entry);
    // A missing line or "close" gives the answer a closed box gives for the style.
    if (line.isNull() || button == "close")
        return box::closedAnswer(style);
    const bool yesNo = (style & box::buttonMask) == box::yesNo;
    // Example: a Yes/No box gets IDYES for "ok" and IDNO for any other button; a plain message box
    // gets IDOK for anything but "close".
    if (button == "ok")
        return yesNo ? box::idYes : box::idOk;
    return question ? (yesNo ? box::idNo : box::idCancel) : box::idOk;
}

bool ScriptedBackend::choose(const std::string& kind, Json::Value entry, std::vector<std::string>& chosen)
{
    entry["dialog"] = kind;
    // A path stashed by a file-with-password line answers the next chooser of any kind without
    // reading the script.
    if (stashed_) {
        chosen.push_back(*stashed_);
        stashed_.reset();
        entry["button"] = "ok";
        entry["path"] = chosen.front();
        record(entry);
        return true;
    }
    const Json::Value line = take(kind);
    const std::string button = line.isNull() ? "cancel" : buttonOf(line);
    entry["button"] = button;
    if (line.isNull())
        entry["script"] = "no matching line";
    if (button == "ok") {
        // "path" comes first, then each string in "paths"; chosen is appended to, so a caller's
        // vector keeps what it already held.
        if (line["path"].isString())
            chosen.push_back(line["path"].asString());
        for (const Json::Value& path : line["paths"])
            if (path.isString())
                chosen.push_back(path.asString());
        entry["paths"] = Json::Value(Json::arrayValue);
        for (const std::string& path : chosen)
            entry["paths"].append(path);
    }
    record(entry);
    // "ok" with no path at all counts as nothing chosen.
    return button == "ok" && !chosen.empty();
}

bool ScriptedBackend::chooseOpenFile(std::string& path)
{
    std::vector<std::string> chosen;
    if (!choose("openFile", Json::Value(Json::objectValue), chosen))
        return false;
    path = chosen.front();
    return true;
}

bool ScriptedBackend::chooseSaveFile(const std::string& proposed, std::string& path)
{
    Json::Value entry(Json::objectValue);
    entry["proposed"] = proposed;
    std::vector<std::string> chosen;
    if (!choose("saveFile", entry, chosen))
        return false;
    path = chosen.front();
    return true;
}

bool ScriptedBackend::chooseOpenFiles(std::vector<std::string>& paths)
{
    return choose("openFiles", Json::Value(Json::objectValue), paths);
}

} // namespace OrvalisDll
