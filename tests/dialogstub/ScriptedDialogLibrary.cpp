// A dialog library for the tests: answers every dialog from a script and records what it was asked.
//
// ORVALIS_TEST_DIALOG_ANSWERS names a file of lines, consumed in order, one per dialog call of the
// process: the PIN for GetUserPin/GetUserPinConf; the path for GetFilePath; "path<TAB>password" for
// GetFileWithPassword; "folder<TAB>names" for GetMutipleFilePaths; the reply text for executeCommand,
// where "<null>" leaves the reply pointer empty. "<fill>" fills the whole buffer without a terminating
// zero. No line left: the dialog is cancelled (nothing written). ShowMessage takes no line.
// ORVALIS_TEST_DIALOG_RECORD names a file to which each call appends one JSON line: the call's name
// and its text arguments.
#include "host/DialogFunctions.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#define DIALOG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kBuffer = OrvalisLibrary::kDialogBufferSize;

std::vector<std::string>& answers()
{
    static std::vector<std::string> lines = [] {
        std::vector<std::string> read;
        if (const char* file = std::getenv("ORVALIS_TEST_DIALOG_ANSWERS")) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                read.push_back(line);
        }
        return read;
    }();
    return lines;
}

std::size_t nextAnswer = 0;

// The next scripted answer; false when none is left (a cancel).
bool takeAnswer(std::string& answer)
{
    if (nextAnswer >= answers().size())
        return false;
    answer = answers()[nextAnswer++];
    return true;
}

void record(Json::Value entry)
{
    const char* file = std::getenv("ORVALIS_TEST_DIALOG_RECORD");
    if (file == nullptr)
        return;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::ofstream(file, std::ios::app) << Json::writeString(builder, entry) << "\n";
}

Json::Value call(const char* name)
{
    Json::Value entry(Json::objectValue);
    entry["call"] = name;
    return entry;
}

Json::Value text(const char* value)
{
    return value ? Json::Value(value) : Json::Value();
}

// Writes an answer into a caller's buffer of `size` bytes.
void writeAnswer(char* buffer, std::size_t size, const std::string& answer)
{
    if (answer == "<fill>") {
        std::memset(buffer, 'x', size);
        return;
    }
    const std::size_t length = std::min(answer.size(), size - 1);
    std::memcpy(buffer, answer.data(), length);
    buffer[length] = '\0';
}

char* newText(const std::string& text)
{
    char* block = new char[text.size() + 1]();
    std::memcpy(block, text.data(), text.size());
    return block;
}

} // namespace

DIALOG_EXPORT int GetUserPin(char* pin, const char* label)
{
    Json::Value entry = call("GetUserPin");
    entry["label"] = text(label);
    record(entry);
    std::string answer;
    if (takeAnswer(answer))
        writeAnswer(pin, kBuffer, answer);
    return 0;
}

DIALOG_EXPORT int GetUserPinConf(char* pin, const char* label, const char* secondLabel)
{
    Json::Value entry = call("GetUserPinConf");
    entry["label"] = text(label);
    entry["secondLabel"] = text(secondLabel);
    record(entry);
    std::string answer;
    if (takeAnswer(answer))
        writeAnswer(pin, kBuffer, answer);
    return 0;
}

DIALOG_EXPORT void GetFilePath(char* path)
{
    Json::Value entry = call("GetFilePath");
    entry["proposed"] = text(path);
    record(entry);
    std::string answer;
    if (takeAnswer(answer))
        writeAnswer(path, kBuffer, answer);
    else
        path[0] = '\0';
}

DIALOG_EXPORT int GetFileWithPassword(char* path, char* password)
{
    record(call("GetFileWithPassword"));
    std::string answer;
    if (takeAnswer(answer)) {
        const std::size_t tab = answer.find('\t');
        writeAnswer(path, kBuffer, answer.substr(0, tab));
        writeAnswer(password, kBuffer, tab == std::string::npos ? std::string() : answer.substr(tab + 1));
    }
    return 0;
}

DIALOG_EXPORT void GetMutipleFilePaths(char* folder, char** names)
{
    record(call("GetMutipleFilePaths"));
    std::string answer;
    if (takeAnswer(answer)) {
        const std::size_t tab = answer.find('\t');
        writeAnswer(folder, 260, answer.substr(0, tab));
        *names = newText(tab == std::string::npos ? std::string() : answer.substr(tab + 1));
    }
}

DIALOG_EXPORT int SetPasswordPolicy(int policy)
{
    Json::Value entry = call("SetPasswordPolicy");
    entry["policy"] = policy;
    record(entry);
    return policy;
}

DIALOG_EXPORT int SetFingerPrintAndSerial(const char* fingerprint, const char* serialNumber)
{
    Json::Value entry = call("SetFingerPrintAndSerial");
    entry["fingerprint"] = text(fingerprint);
    entry["serialNumber"] = text(serialNumber);
    record(entry);
    return 41;
}

DIALOG_EXPORT int executeCommand(const char* request, char** reply)
{
    Json::Value entry = call("executeCommand");
    entry["request"] = text(request);
    record(entry);
    std::string answer;
    if (!takeAnswer(answer) || answer == "<null>")
        return 0;
    *reply = newText(answer);
    return static_cast<int>(answer.size());
}

// Takes no scripted answer: the box is closed with OK at once.
DIALOG_EXPORT int ShowMessage(const char* caption, const char* message, unsigned int style)
{
    Json::Value entry = call("ShowMessage");
    entry["caption"] = text(caption);
    entry["text"] = text(message);
    entry["style"] = style;
    record(entry);
    return 1;   // IDOK
}

// The exports have exactly the types through which the host calls them.
static_assert(std::is_same_v<decltype(&GetUserPin), GetUserPinFunction>);
static_assert(std::is_same_v<decltype(&GetUserPinConf), GetUserPinConfFunction>);
static_assert(std::is_same_v<decltype(&GetFilePath), GetFilePathFunction>);
static_assert(std::is_same_v<decltype(&GetFileWithPassword), GetFileWithPasswordFunction>);
static_assert(std::is_same_v<decltype(&GetMutipleFilePaths), GetMutipleFilePathsFunction>);
static_assert(std::is_same_v<decltype(&SetPasswordPolicy), SetPasswordPolicyFunction>);
static_assert(std::is_same_v<decltype(&SetFingerPrintAndSerial), SetFingerPrintAndSerialFunction>);
static_assert(std::is_same_v<decltype(&executeCommand), ExecuteCommandFunction>);
static_assert(std::is_same_v<decltype(&ShowMessage), ShowMessageFunction>);
