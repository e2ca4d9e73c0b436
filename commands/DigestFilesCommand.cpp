#include "commands/DigestFilesCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/KeptFolders.h"
#include "commands/RequestedFile.h"
#include "platform/RegularFile.h"
#include "commands/ResponseSender.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/HashTransformation.h"
#include "host/base/JsonWrapper.h"
#include "host/base/TextConversion.h"
#include "platform/RunsOnThreads.h"
#include "platform/ShortPath.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace OrvalisLibrary {

namespace {

const char* const kNotExist = "not exist";

// Feeds the whole regular file to the hash; false when it is not a regular file or a read fails. The
// read buffer is the thread's own, grown as files need it up to one block.
bool hashRegularFile(const RequestedFile& requested, HashTransformation& hash)
{
    kplatform::RegularFile file = requested.open();
    if (!file.isOpen())
        return false;
    thread_local std::vector<unsigned char> buffer;
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(file.size() + 1, DigestFilesCommand::kBlockSize));
    if (buffer.size() < wanted)
        buffer.resize(wanted);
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
        // Answered as when each file in turn is taken and digested: a first entry that is no text, then an
        // unknown digest name, then any later entry that is no text.
        std::vector<std::string> paths{files[0].asString()};
        const std::string digestName = request.getParam(keys::hash);
        if (!getFactory().createHash(digestName))
            throw ParamExceptionJsonFormat(makeError(9, "Algorithm invalid"));
        for (Json::Value::ArrayIndex i = 1; i < files.size(); ++i)
            paths.push_back(files[i].asString());
        kept.emplace();  // once for the whole list
        // Many files are digested by a few threads side by side; the answer keeps the list's order, and
        // the first failure in that order is the one answered.
        std::vector<Json::Value> objects(paths.size(), Json::Value(Json::objectValue));
        std::vector<std::exception_ptr> failures(paths.size());
        kplatform::forEachInRuns(paths.size(), kFilesPerRun, std::min(kExtraThreads, paths.size() / kFilesPerThread),
                                 [&](std::size_t i) {
                                     try {
                                         digestFile(paths[i], digestName, objects[i]);
                                     } catch (...) {
                                         failures[i] = std::current_exception();
                                     }
                                 });
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (failures[i])
                std::rethrow_exception(failures[i]);
            result.append(std::move(objects[i]));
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
    if (ansiPath.find('\0') == std::string::npos) {  // a path holding a NUL names no file
        const DWORD length = GetShortPathNameA(ansiPath.c_str(), shortPath, sizeof shortPath);
        if (length >= sizeof shortPath)
            shortPath[0] = '\0';  // too long for the buffer: refused, never cut
    }
    // The host's own files answer as files that do not exist, decided on the file that is then read.
    if (!kept)
        kept.emplace();
    const RequestedFile requested(shortPath, *kept);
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
