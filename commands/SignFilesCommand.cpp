/*
 * Stores signatures produced elsewhere next to the files they cover. execute may download one
 * signature, starts NSS, then turns each content element into an Item for signItem, which picks
 * the signature bytes (download, masterContent or value, possibly replaced by a sourceFile) and
 * dispatches to writeDetached or writeAttached. Both writers refuse bytes that are not CMS
 * SignedData, check the output through OutputTarget and write through an AtomicFileWriter
 * committed only at the end. Item problems become failure entries; re-encoding failures throw and
 * fail the whole answer.
 */
#include "commands/SignFilesCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/KeptFolders.h"
#include "commands/NssSignature.h"
#include "commands/OutputTarget.h"
#include "commands/RequestedFile.h"
#include "platform/RegularFile.h"
#include "commands/ResponseSender.h"
#include "commands/SignedDataLayout.h"
#include "commands/net/HostNotFoundException.h"
#include "commands/net/HttpClientDownloader.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/JsonWrapper.h"
#include "host/base/TextConversion.h"
#include "platform/AtomicFile.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <exception>
#include <memory>

namespace OrvalisLibrary {

struct SignFilesCommand::Item {
    std::string path;
    std::string outPutPath;
    std::string sourceFile;
    std::string value;
    std::string type;
};

namespace {

const char* const kOk = "OK";
const char* const kDetachedSuffix = ".detached.p7s";
const char* const kAttachedSuffix = ".attach.p7s";
const char* const kSourceUnreadable = "Source file não pode ser lido";
const char* const kNotASignature = "Assinatura inválida.";
const char* const kOutputFailed = "Falha gravando arquivo de saída.";
const char* const kFileUnreadable = "Arquivo não pode ser lido.";
const char* const kUnknownType = "Tipo inválido.";
constexpr std::size_t kCopyBlock = 1048576;

// The host's own files and files that are not signatures are never replaced by an output.
bool outputAllowed(const std::string& output, const OutputTarget& target)
{
    // The decision is OutputTarget's; this only logs a refused path so callers can answer without
    // an exception.
    if (target.allowed())
        return true;
    logInfo("Exception in SignFilesCommand::execute - %v", "output refused: " + output);
    return false;
}

// The signature held by a "sourceFile"; false when nothing readable is there (host data counts as nothing).
bool readSourceFile(const std::string& path, const KeptFolders& kept, Bytes& bytes)
{
    // Opened through RequestedFile with the same KeptFolders as the signed file, so source paths
    // are filtered by the same rule.
    return RequestedFile(path, kept).open().readAll(SignFilesCommand::kSignatureLimit, bytes);
}

// An attached output holds the content's bytes: it also lacks the group and other bits the content lacks.
unsigned attachedMode(unsigned contentMode)
{
    // Clears from the ordinary mode each group and other bit the content lacks; owner bits stay.
    // E.g. content 0640 gives ~0640 & 077 = 037, so group keeps at most read and others get
    // nothing.
    return kplatform::ordinaryFileMode() & ~(~contentMode & 077u);
}

// The body of the one signature named by "urlDownloadp7s".
Bytes download(const std::string& url)
{
    net::HttpClientDownloader downloader(widenBytes(url));  // the stand-in sends these same bytes
    std::istream* stream = downloader.openStream();
    const net::HttpResponseInfo info = downloader.responseInfo();
    // Any status outside 200-299, e.g. 404, throws with the code as its text; execute answers it
    // as error 15.
    if (info.statusCode / 100 != 2)
        throw net::HostNotFoundException(std::to_wstring(info.statusCode));
    Bytes body;
    char buffer[65536];
    // read fails on the last, short block but gcount still holds its size, so that block is
    // appended too; the loop ends when a read gets nothing.
    while (stream->read(buffer, sizeof buffer) || stream->gcount() > 0)
        body.insert(body.end(), buffer, buffer + stream->gcount());
    return body;
}

} // namespace

SignFilesCommand::SignFilesCommand(Receiver* receiver) : receiver(receiver) {}

Json::Value SignFilesCommand::addFileResult(const std::string& file, bool status, const std::string& message)
{
    Json::Value object(Json::objectValue);
    object["file"] = file;
    object["status"] = status;
    object["message"] = message;
    return object;
}

std::string SignFilesCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::ErrorObjectWhenTextSet> guard(error, answer, *this, errorText, result,
                                                                          answerMessage, receiver);
    try {
        // Stored per request; when not empty it replaces every item's value in signItem.
        masterContent = request.getParam(keys::masterContent);
        Bytes downloaded;
        const std::string url = request.getParam(keys::urlDownloadp7s);
        // One download for the whole request; its bytes serve every item.
        if (!url.empty())
            downloaded = download(url);
        // Started before the loop, as writeAttached checks signatures with NSS.
        startNss();
        const KeptFolders kept;
        const Json::Value content = JsonWrapper().getValue(request.getJson(), keys::content);
        // size() is 0 for an empty array and also for a null or scalar value, so each of these is
        // error 5.
        if (content.size() == 0)
            throw ParamExceptionJsonFormat(makeError(5, "Lista de conteúdo contida na mensagem não contém alementos."));
        for (Json::Value::ArrayIndex i = 0; i < content.size(); ++i) {
            Json::Value element = content[i];  // a copy: reading a member of a non-object throws
            Item item;
            // Paths are converted from UTF-8; value and type stay as sent.
            item.path = utf8ToAnsi(element[keys::path].asString());
            item.outPutPath = utf8ToAnsi(element[keys::outPutPath].asString());
            item.sourceFile = utf8ToAnsi(element[keys::sourceFile].asString());
            item.value = element[keys::value].asString();
            item.type = element[keys::type].asString();
            element[keys::applayDigest].asString();
            result.append(signItem(item, downloaded, kept));
        }
    } catch (const net::HostNotFoundException& e) {
        // A failed download is error 15 for the whole request.
        makeError(15, e.what());
        errorText = e.what();
        logInfo("Exception in SignFilesCommand::execute - Error - %s", errorText);
        error = true;
    } catch (const ParamExceptionJsonFormat& e) {
        // Already formatted by makeError when thrown; only its text is kept.
        errorText = e.what();
        logInfo("Exception in SignFilesCommand::execute - Error - %s", errorText);
        error = true;
    } catch (const std::exception& e) {
        makeError(1, e.what());
        errorText = e.what();
        logInfo("Exception in SignFilesCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        errorText = "Exception in SignFilesCommand::execute";
        makeError(1, errorText);
        logInfo("Exception in SignFilesCommand::execute - Error - %s", errorText);
        error = true;
    }
    return std::string();
}

Json::Value SignFilesCommand::signItem(const Item& item, const Bytes& downloaded, const KeptFolders& kept)
{
    // Neither signature source given: a failure entry, not an error.
    if (item.sourceFile.empty() && item.value.empty())
        return addFileResult(item.path, false, "Value ou source file não podem ser vazios");
    // The file to sign, looked up once; the host's own files, and paths that cannot be looked up, answer
    // as files that do not exist.
    const RequestedFile file(item.path, kept);
    // The existence checked is that of path, the file being signed, not of sourceFile.
    if (!item.sourceFile.empty() && !file.exists())
        return addFileResult(item.path, false, "Source file não existe");
    if (item.type == keys::attached) {
        // A missing file throws; execute catches it as std::exception and the whole request fails
        // with code 1.
        if (!file.exists())
            throw boost::filesystem::filesystem_error("boost::filesystem::file_size", item.path,
                                                      boost::system::error_code(ENOENT, boost::system::system_category()));
        // Refused at kAttachedLimit and above: a file of exactly 1073741824 bytes gives 1.0 and is
        // refused.
        if (double(boost::filesystem::file_size(item.path)) / double(kAttachedLimit) >= 1.0)
            return addFileResult(item.path, false, "Arquivos maiores que 1GB somente em mode detached.");
    }

    Item effective = item;
    Bytes signature;
    // A download overrides masterContent, value and sourceFile; clearing sourceFile keeps the
    // writers from reading it.
    if (!downloaded.empty()) {
        signature = downloaded;
        effective.sourceFile.clear();  // the downloaded signature wins
    } else {
        // masterContent, when sent, replaces each item's value.
        signature = base64Decode(!masterContent.empty() ? masterContent : item.value);
    }
    if (item.type == keys::detached)
        return writeDetached(effective, signature, kept);
    if (item.type == keys::attached)
        return writeAttached(effective, signature, file, kept);
    // A type that is neither detached nor attached is a failure entry.
    return addFileResult(item.path, false, kUnknownType);
}

Json::Value SignFilesCommand::writeDetached(const Item& item, const Bytes& signature, const KeptFolders& kept)
{
    // Default output is the path plus the suffix, e.g. "a.pdf" gives "a.pdf.detached.p7s".
    const std::string output = !item.outPutPath.empty() ? item.outPutPath : item.path + kDetachedSuffix;
    Bytes bytes = signature;
    // A readable sourceFile replaces the signature bytes; an unreadable one is a failure entry.
    if (!item.sourceFile.empty() && !readSourceFile(item.sourceFile, kept, bytes))
        return addFileResult(item.path, false, kSourceUnreadable);
    // Only a signature may be written: never arbitrary bytes or a copy of an arbitrary file.
    if (!isCmsSignedData(bytes))
        return addFileResult(item.path, false, kNotASignature);
    const OutputTarget target(output, kept);
    if (!outputAllowed(output, target))
        return addFileResult(item.path, false, kOutputFailed);
    try {
        // The writer commits only after the whole write; a throw at any step becomes a failure
        // entry for this item alone.
        kplatform::AtomicFileWriter writer(target.folder(), target.name(), kplatform::ordinaryFileMode());
        writer.write(bytes.data(), bytes.size());
        writer.commit();
    } catch (const std::exception& e) {
        logInfo("Exception in SignFilesCommand::execute - %v", e.what());
        return addFileResult(item.path, false, kOutputFailed);
    }
    // Success names the output written; failures name the item's path.
    return addFileResult(output, true, kOk);
}

Json::Value SignFilesCommand::writeAttached(const Item& item, const Bytes& signature, const RequestedFile& file,
                                            const KeptFolders& kept)
{
    Bytes der = signature;
    if (!item.sourceFile.empty() && !readSourceFile(item.sourceFile, kept, der))
        return addFileResult(item.path, false, kSourceUnreadable);
    // Unlike writeDetached, an empty signature here fails the whole request with code 1.
    if (der.empty())
        throw ParamExceptionJsonFormat(makeError(1, "Assinatura inexistente."));
    if (!isCmsSignedData(der))
        return addFileResult(item.path, false, kNotASignature);
    SignedDataLayout layout;
    // Both NSS and SignedDataLayout must accept the DER, else the whole request fails with code 3;
    // layout then supplies the head and tail written below.
    if (!nssDecodesSignedData(der) || !layout.parse(der))
        throw ParamExceptionJsonFormat(makeError(3, "falha create signed data."));

    kplatform::RegularFile content = file.open();
    if (!content.isOpen())
        return addFileResult(item.path, false, kFileUnreadable);
    // Checked again on the opened file, since signItem measured the path before it was opened.
    if (content.size() >= kAttachedLimit)
        return addFileResult(item.path, false, "Arquivos maiores que 1GB somente em mode detached.");

    const std::string output = !item.outPutPath.empty() ? item.outPutPath : item.path + kAttachedSuffix;
    const OutputTarget target(output, kept);
    // A refused output here fails the whole request with code 14, where writeDetached only fails
    // the item.
    if (!outputAllowed(output, target))
        throw ParamExceptionJsonFormat(makeError(14, "falha criando arquivo attached."));
    std::unique_ptr<kplatform::AtomicFileWriter> writer;
    try {
        writer = std::make_unique<kplatform::AtomicFileWriter>(target.folder(), target.name(), attachedMode(file.mode()));
    } catch (const std::exception& e) {
        logInfo("Exception in SignFilesCommand::execute - %v", e.what());
        throw ParamExceptionJsonFormat(makeError(14, "falha criando arquivo attached."));
    }
    // The SignedData with the file's bytes as its content; signer infos and certificates unchanged.
    const std::uint64_t size = content.size();
    try {
        const std::string head = layout.attachedHead(size);
        writer->write(head.data(), head.size());
    } catch (const std::exception& e) {
        logInfo("Exception in SignFilesCommand::execute - %v", e.what());
        throw ParamExceptionJsonFormat(makeError(1, "falha no encoder."));
    }
    std::vector<unsigned char> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    for (;;) {
        const long count = content.read(buffer.data(), buffer.size());
        // E.g. size 100: after 100 bytes, a read of 5 more gives 105 > 100 and a failure entry;
        // commit is never reached.
        if (count < 0 || copied + std::uint64_t(count) > size)
            return addFileResult(item.path, false, kFileUnreadable);  // unreadable, or grew while read
        if (count == 0)
            break;
        try {
            writer->write(buffer.data(), std::size_t(count));
        } catch (const std::exception& e) {
            logInfo("Exception in SignFilesCommand::execute - %v", e.what());
            throw ParamExceptionJsonFormat(makeError(1, "falha update encoder."));
        }
        copied += std::uint64_t(count);
    }
    // E.g. size 100 but the reads end after 90: copied differs and nothing is committed.
    if (copied != size)
        return addFileResult(item.path, false, kFileUnreadable);  // shrank while read
    try {
        // The tail goes after the content; only then is the file committed.
        const std::string tail = layout.attachedTail();
        writer->write(tail.data(), tail.size());
        writer->commit();
    } catch (const std::exception& e) {
        logInfo("Exception in SignFilesCommand::execute - %v", e.what());
        throw ParamExceptionJsonFormat(makeError(1, "falha no encoder."));
    }
    return addFileResult(output, true, kOk);
}

} // namespace OrvalisLibrary
