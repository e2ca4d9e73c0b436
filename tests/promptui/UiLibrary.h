#pragma once
// The built dialog library loaded with dlopen, and the scripted backend's two files.
#include "tests/support/TestEnv.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace promptui_test {

// The library's exports, bound once per process.
struct UiLibrary {
    int (*GetUserPin)(char*, const char*);
    int (*GetUserPinW)(wchar_t*, const char*);
    int (*GetUserPinConf)(char*, const char*, const char*);
    int (*GetUserPinConfW)(wchar_t*, const char*, const char*);
    int (*GetFileWithPassword)(char*, char*);
    int (*GetFileWithPasswordW)(wchar_t*, wchar_t*);
    void (*GetFilePath)(char*);
    void (*GetMutipleFilePaths)(char*, char**);
    int (*SetPasswordPolicy)(int);
    int (*SetFingerPrintAndSerial)(const char*, const char*);
    int (*executeCommand)(const char*, char**);
    int (*ShowMessage)(const char*, const char*, unsigned);
};
const UiLibrary& ui();

// Whether the bytes occur anywhere in the library's writable memory (its static buffers).
bool inLibraryMemory(const std::string& bytes);

// executeCommand on the text; the reply text ("" when none was given) and the length returned.
struct Reply {
    std::string text;
    int length = 0;
    Json::Value json() const;
};
Reply execute(const std::string& request);

// A test with its own environment and dialog script: ORVALIS_DIALOG_SCRIPT and ORVALIS_DIALOG_RECORD
// point into the test's folder for the test's duration.
class ScriptedTest : public orvalis_test::TempEnvTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Appends script lines (JSON texts).
    void script(const std::vector<std::string>& lines);
    // The record file's lines, parsed.
    std::vector<Json::Value> records() const;
    std::string recordText() const;
    // The script lines not taken.
    std::string scriptLeft() const;
    // Texts of the message boxes recorded, in order.
    std::vector<std::string> messages() const;

    std::string scriptPath;
    std::string recordPath;
};

// A script line: the dialog kind, the button, and what is typed or chosen ("text", "confirmation",
// "password", "path").
std::string step(const std::string& kind, const std::string& button,
                 const std::vector<std::pair<std::string, std::string>>& typed = {});
// An "ok" for the next message box.
inline std::string boxOk() { return step("message", "ok"); }

// A getPin request: commandParams and originalMessage given as JSON texts.
std::string getPinRequest(const std::string& commandParams, const std::string& originalMessage = "{}");
std::string getPinConfirmationRequest(const std::string& commandParams);

// A text of n bytes: repeated "Ab1" cut to length.
std::string textOfLength(std::size_t n);

} // namespace promptui_test
