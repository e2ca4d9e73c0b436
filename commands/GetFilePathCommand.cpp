/*
 * Lets the user pick files through the application's dialogs and answers the folder and a path for
 * each file, built from the folder's short (8.3) form. For a single pick, the full path from
 * askFilePath is split into its parent folder and file name. For several, askMultipleFilePaths
 * fills the folder buffer and returns a '|'-separated list of names. A cancel in either mode
 * throws ParamExceptionJsonFormat, whose message becomes the plain-text error that the guard
 * sends.
 */
#include "commands/GetFilePathCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/DialogFunctions.h"
#include "host/KestroApplication.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "platform/ShortPath.h"

#include <boost/filesystem/path.hpp>

#include <array>
#include <exception>
#include <memory>

namespace OrvalisLibrary {

namespace {

using Buffer = std::array<char, kDialogBufferSize>;

// The name list the dialog library allocates; released with delete[] as the library says.
struct NameList {
    // Owned here, so the list is freed even when a later throw leaves execute.
    char* text = nullptr;
    ~NameList() { delete[] text; }
};

std::string fileNamePart(const std::string& path)
{
    // Only the last path component is kept, so a list entry that carries a full path still gives
    // folder + name.
    return boost::filesystem::path(path).filename().generic_string();
}

// The folder's short form; "" when the folder does not exist (any more). Never cut: the whole buffer
// is offered.
std::string shortFolder(const Buffer& folder)
{
    Buffer shortForm{};
    const DWORD length = GetShortPathNameA(folder.data(), shortForm.data(), DWORD(shortForm.size()));
    // GetShortPathNameA returns 0 on failure, for example when the folder is missing. When the
    // buffer is too small it returns the size it needs, which is at least the buffer size. Both
    // cases give "".
    if (length == 0 || length >= shortForm.size())
        return std::string();
    return std::string(shortForm.data(), length);
}

void copyInto(Buffer& buffer, const std::string& text)
{
    // The buffer is zero-filled and at most size - 1 characters are copied, so the last byte stays
    // '\0' and the buffer is always a terminated string for GetShortPathNameA. A longer text is
    // cut.
    buffer.fill('\0');
    text.copy(buffer.data(), std::min(text.size(), buffer.size() - 1));
}

} // namespace

GetFilePathCommand::GetFilePathCommand(Receiver* receiver) : receiver(receiver) {}

std::string GetFilePathCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);
    try {
        KestroApplication* app = KestroApplication::getInstance();
        Buffer folder{};
        Json::Value files(Json::arrayValue);
        std::string folderText;
        // Only the text "true" picks several files; the JSON boolean true does not.
        const Json::Value multiple = request.getJson().get(keys::multiple, Json::Value());
        if (!(multiple.isString() && multiple.asString() == "true")) {
            const std::string chosen = app->askFilePath(std::string());
            if (chosen.empty())
                throw ParamExceptionJsonFormat(makeError(10, "Operação cancelada."));
            copyInto(folder, boost::filesystem::path(chosen).parent_path().generic_string() + "/");
            folderText = shortFolder(folder);
            // When the folder does not resolve, folderText is "" and the entry is the bare file
            // name.
            files.append(folderText + fileNamePart(chosen));
        } else {
            NameList names;
            app->askMultipleFilePaths(folder.data(), &names.text);
            if (names.text == nullptr)
                throw ParamExceptionJsonFormat(makeError(10, "Operação cancelada."));
            folderText = shortFolder(folder);
            const std::string list(names.text);
            std::size_t start = 0;
            // Example "a.txt|b.txt": start 0 and bar 5 give "a.txt". Then start 6, find returns
            // npos, min makes bar 11, and "b.txt" is added. Then start 12 ends the loop. Empty
            // pieces such as "||" are skipped. An empty list gives no files and no error.
            while (start <= list.size()) {
                const std::size_t bar = std::min(list.find('|', start), list.size());
                if (bar > start)
                    files.append(folderText + fileNamePart(list.substr(start, bar - start)));
                start = bar + 1;
            }
        }
        result["path"] = folderText;
        result["files"] = files;
    } catch (const ParamExceptionJsonFormat& e) {
        // The text is taken from the "message" member of the exception's JSON object.
        errorText = e.getJson()["message"].asString();
        logInfo("Exception in GetFilePathCommand::execute - %v", errorText);
        error = true;
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in GetFilePathCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in GetFilePathCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
