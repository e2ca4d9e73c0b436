/*
 * Handles signDetached: execute checks that serialNumber, content and encoding are present, stores
 * the serial in serialCriterion and walks the system repository's certificates with signContent as
 * the callback. signContent logs each certificate and, when its converted serial equals
 * serialCriterion, signs the content as detached SHA1 CMS through the reused member streams and
 * sets result to the Base64 DER. An empty result after the walk becomes a plain-text error for the
 * ResponseSender guard.
 */
#include "commands/SignDetachedCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "signer/CertificateDetail.h"
#include "signer/CmsSignature.h"
#include "signer/SystemRepository.h"

#include <exception>
#include <vector>

namespace OrvalisLibrary {

namespace {

constexpr std::uint8_t kPersonalStoreMask = 1;
constexpr int kHexadecimalToDecimal = 3;

} // namespace

SignDetachedCommand::SignDetachedCommand(Receiver* receiver) : receiver(receiver) {}

std::string SignDetachedCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    std::string result;
    MessagePtr answerMessage;
    ResponseSender<std::string, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result, answerMessage,
                                                            receiver);
    try {
        if (request.getParam(keys::serialNumber).empty())
            throw ParamException(" Trasação signDetached - Parâmetro(serialNumber) é obrigatório");
        if (request.getParam(keys::content).empty())
            throw ParamException(" Trasação signDetached - Parâmetro(content) é obrigatório");
        if (request.getParam(keys::encoding).empty())
            throw ParamException(" Trasação signDetached - Parâmetro(encoding) é obrigatório");
        serialCriterion = request.getParam(keys::serialNumber);

        // A local system repository: no PIN, login or factory is involved.
        kestro::signer::SystemRepository repository;
        repository.forEachCertificate(kPersonalStoreMask, [&](const kestro::signer::Certificate& certificate) {
            signContent(request, repository, result, certificate);
        });
        // signContent writes result only on a match, so empty means no certificate had this
        // serial.
        if (result.empty())
            throw ParamException("Não existe certificado para o serial number - " + serialCriterion);
    } catch (const ParamException& e) {
        // Both typed handlers pass the exception text on as the error; the catch-all below leaves
        // errorText empty.
        errorText = e.what();
        logInfo("Exception in SignDetachedCommand::execute - %s", errorText);
        error = true;
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in SignDetachedCommand::execute - %s", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in SignDetachedCommand::execute");
        error = true;
    }
    return std::string();
}

void SignDetachedCommand::signContent(const Message& request, kestro::signer::Repository& repository,
                                      std::string& result, const kestro::signer::Certificate& certificate)
{
    // Used only in the log; an empty name does not affect matching.
    std::string name;
    try {
        name = certificate.commonName();
    } catch (const std::exception&) {
        // A certificate without a common name elsewhere in the store does not stop the search.
    }
    const std::unique_ptr<kestro::signer::CertificateDetail> detail = certificate.detail();
    const std::string converted = convertBase(detail->serialNumber, kHexadecimalToDecimal);
    // Logged for every certificate, and a second time for a matched one once its content is read.
    auto logIdentity = [&] {
        logInfo("SignDetachedCommand - Certificate Fingerprint - %v ", detail->fingerprint);
        logInfo("SignDetachedCommand - Certificate Serial - %v ", detail->serialNumber);
        logInfo("SignDetachedCommand - Certificate Serial request - %v", serialCriterion);
        logInfo("SignDetachedCommand - Certificate Serial Convert - %v", converted);
    };
    logInfo("SignDetachedCommand - Certificate Name - %v ", name);
    logIdentity();
    // An exact string comparison with the request's serial; any other certificate returns here
    // without touching result.
    if (converted != serialCriterion)
        return;

    // Reset per match: str("") empties the member streams and clear() drops eof or fail bits left
    // by a previous signing.
    contentStream.str(std::string());
    contentStream.clear();
    signatureStream.str(std::string());
    signatureStream.clear();
    const std::string encoding = request.getParam(keys::encoding);
    const std::string content = request.getParam(keys::content);
    // An encoding other than text or Base64 leaves the stream empty, so empty content is signed.
    if (encoding == app::encodingText) {
        contentStream << content;
    } else if (encoding == app::encodingBase64) {
        // The decoded bytes are signed unchanged.
        logInfo("DictionaryFields::CONTENT_FIELD - %v", content);
        const std::vector<unsigned char> bytes = base64Decode(content);
        contentStream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        logInfo("base64_decode - %v", contentStream.str());
    }
    logIdentity();

    // The digest is always SHA1 here; no hash parameter is read.
    kestro::signer::createCmsSignatureFromStream(repository, certificate, kestro::signer::kCmsDetached, "SHA1",
                                                 contentStream, signatureStream);
    const std::string der = signatureStream.str();
    // Assigned, not appended: result holds one signature.
    result = base64Encode(reinterpret_cast<const unsigned char*>(der.data()), static_cast<unsigned>(der.size()));
    logInfo("base64_encode - %v", result);
}

} // namespace OrvalisLibrary
