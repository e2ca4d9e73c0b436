#include "commands/DigestFilesCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/KeptFolders.h"
#include "platform/RegularFile.h"
#include "commands/ResponseSender.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/HashTransformation.h"
#include "host/base/JsonWrapper.h"
#include "host/base/TextConversion.h"
#include "platform/ShortPath.h"

#include <exception>
#include <memory>
#include <vector>

namespace OrvalisLibrary {

namespace {

const char* const kNotExist = "not exist";

// Feeds the whole regular file to the hash; false when it is not a regular file or a read fails.
bool hashRegularFile(const RequestedFile& requested, HashTransformation& hash)
{
    kplatform::RegularFile file(requested.readablePath());
    if (!file.isOpen())
        return false;
    std::vector<unsigned char> buffer(DigestFilesCommand::kBlockSize);
    for (;;) {
        const long count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        hash.Update(buffer.data(), std::size_t(count));
    }
}

} // namespace

DigestFilesCommand::DigestFilesCommand(Receiver* receiver) : receiver(receiver) {}

std::string DigestFilesCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::ErrorObjectWhenTextSet> guard(error, answer, *this, errorText, result,
                                                                          answerMessage, receiver);
    try {
        const Json::Value files = JsonWrapper().getValue(request.getJson(), keys::files);
        if (!files.isArray() || files.empty())
            throw ParamExceptionJsonFormat(makeError(5, "Lista de conteúdo contida na mensagem mal formatado."));
        for (Json::Value::ArrayIndex i = 0; i < files.size(); ++i) {
            const std::string path = files[i].asString();
            Json::Value object(Json::objectValue);
            digestFile(path, request.getParam(keys::hash), object);
            result.append(object);
        }
    } catch (const ParamExceptionJsonFormat& e) {
        errorText = e.what();
        error = true;
    } catch (const std::exception& e) {
        makeError(5, e.what());
        errorText = e.what();
        logInfo("Exception in DigestFilesCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        makeError(5, "Exception in DigestFilesCommand::execute");
        logInfoMessage("Exception in DigestFilesCommand::execute");
        error = true;
    }
    return std::string();
}

void DigestFilesCommand::digestFile(const std::string& path, const std::string& digestName, Json::Value& result)
{
    const std::unique_ptr<HashTransformation> hash = getFactory().createHash(digestName);
    if (!hash)
        throw ParamExceptionJsonFormat(makeError(9, "Algorithm invalid"));
    char shortPath[260] = {};
    const std::string ansiPath = utf8ToAnsi(path);
    const DWORD length = GetShortPathNameA(ansiPath.c_str(), shortPath, sizeof shortPath);
    if (length >= sizeof shortPath)
        shortPath[0] = '\0';  // too long for the buffer: refused, never cut
    // The host's own files answer as files that do not exist, decided on the file that is then read.
    const RequestedFile requested(shortPath, KeptFolders());
    result["file"] = requested.isHostData() ? std::string() : std::string(shortPath);
    if (!requested.exists() || !hashRegularFile(requested, *hash)) {
        result["hash"] = kNotExist;
        return;
    }
    std::vector<unsigned char> digest(hash->DigestSize());
    hash->Final(digest.data());
    result["hash"] = base64Encode(digest.data(), unsigned(digest.size()));
}

} // namespace OrvalisLibrary
