/*
 * Runs the sign request: execute checks the encoding, type, repository and hash parameters and the
 * fingerprint or serial criteria, gets a PIN from a dialog for the PKCS#11 and vault repositories,
 * builds the repository and walks its certificates with signContents as the callback. signContents
 * reads the per-call Pass plus the criteria and signature kind that execute stores in members
 * first, so those must be set before the walk. The first matching certificate signs every content
 * item, each signature landing in result at its item's index.
 */
#include "commands/SignCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/PinDialog.h"
#include "commands/ResponseSender.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/Base64.h"
#include "host/base/JsonWrapper.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "signer/CertificateDetail.h"
#include "signer/CmsSignature.h"
#include "signer/Repository.h"
#include "signer/ext/OrvalisRepository.h"

#include <exception>
#include <memory>
#include <vector>

namespace OrvalisLibrary {

namespace {

constexpr std::uint8_t kPersonalStoreMask = 1;
constexpr int kHexadecimalToDecimal = 3;

using Bytes = std::vector<unsigned char>;

// The digest names the request may give, as OpenSSL names them; "" for any other (refused later).
std::string hashName(const std::string& hash)
{
    // Each digest accepts a plain and a dashed key, and both return the plain one.
    if (hash == keys::sha256 || hash == keys::sha256Dashed)
        return keys::sha256;
    if (hash == keys::sha1 || hash == keys::sha1Dashed)
        return keys::sha1;
    return std::string();
}

// The wide PIN, wiped when execute ends.
struct WipedPin {
    std::wstring text;
    ~WipedPin() { wipeSecret(text); }
};

} // namespace

// What one execute shares with its per-certificate callback.
struct SignCommand::Pass {
    const Message& request;
    Json::Value json;
    kestro::signer::Repository* repository;
    const std::wstring& pin;
    Json::Value& result;
    // Set by the first certificate that matches; later callbacks return at once, so only one
    // certificate signs even if several match.
    bool matched = false;
};

SignCommand::SignCommand(Receiver* receiver) : receiver(receiver) {}

std::string SignCommand::execute(const Message& request)
{
    // Declared before the guard: logged out and released only after the answer has gone.
    std::unique_ptr<kestro::signer::Repository> repository;
    WipedPin pin;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    // Destroyed first at scope exit, so its destructor still sees the error flag, answer and
    // result left by the try block, while the repository and PIN are destroyed after it.
    ResponseSender<Json::Value, ErrorStyle::ErrorObject> guard(error, answer, *this, errorText, result,
                                                               answerMessage, receiver);
    try {
        const std::string encoding = request.getParam(keys::encoding);
        const std::string type = request.getParam(keys::type);
        const std::string kind = request.getParam(keys::repository);
        if (encoding.empty())
            throw ParamExceptionJsonFormat(makeError(6, "Trasacao sign - Parametro(encoding) e obrigatario"));
        if (type.empty())
            throw ParamExceptionJsonFormat(makeError(6, "Trasacao sign - Parametro(type) e obrigatario"));
        if (kind.empty())
            throw ParamExceptionJsonFormat(makeError(6, "Trasacao sign - Parametro(repository) e obrigatario"));
        // Kept in a member because signContents reads it; an absent signType means CMS, and only
        // CMS makes hash mandatory.
        signatureKind = request.getParam(keys::signType);
        if (signatureKind.empty())
            signatureKind = app::signTypeCms;
        if (signatureKind == app::signTypeCms && request.getParam(keys::hash).empty())
            throw ParamExceptionJsonFormat(makeError(6, "Trasacao sign - Parametro(hash) e obrigatario com CMS"));

        const Json::Value json = request.getJson();
        const Json::Value criteria = JsonWrapper().getValue(json, keys::criteria);
        fingerprintCriterion = criteria[keys::fingerprint].asString();
        serialCriterion = criteria[keys::serialNumber].asString();
        if (fingerprintCriterion.empty() && serialCriterion.empty())
            throw ParamExceptionJsonFormat(makeError(
                6, "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa"));

        const std::string provider = request.getParam(keys::provider);
        // Only these two kinds ask for a PIN; for any other kind pin stays empty. validatePassword
        // becomes "false" only when sent as "false": an absent value gives "true".
        if (kind == app::repositoryPkcs11 || kind == app::repositoryVault) {
            const std::string messageValidate = request.getParam(keys::messageValidate);
            const PinDialogRequest dialog(
                "getPin", "false", "", request.getParam(keys::validatePassword) == "false" ? "false" : "true",
                messageValidate.empty() ? "Senha incorreta" : utf8ToAnsi(messageValidate), "false", kind, provider,
                "false", "Deseja realmente executar esta operação", "Entre com a senha atual do certificado", "");
            pin.text = askPinThroughDialog(*this, dialog, json);
        }

        {
            OrvaliserFactory factory;
            repository = factory.createRepository(kind, provider);
        }
        // The second argument is true only for PKCS#11, the one kind logged in below; vault
        // entries are unlocked per certificate in signContents instead.
        guard.releaseAfterSending(repository, kind == app::repositoryPkcs11);
        if (kind == app::repositoryPkcs11)
            repository->login(pin.text);

        Pass pass{request, json, repository.get(), pin.text, result};
        repository->forEachCertificate(kPersonalStoreMask, [this, &pass](const kestro::signer::Certificate& c) {
            signContents(pass, c);
        });
        // Once a certificate matches, signContents either stores an element for each item or
        // throws, so an empty result here means no certificate matched: code 2.
        if (result.empty())
            throw ParamExceptionJsonFormat(makeError(2, "Certificado não encontrado"));
    } catch (const ParamExceptionJsonFormat&) {
        // The message was already built by makeError when thrown, so only the flag is set.
        error = true;
    } catch (const std::exception& e) {
        makeError(1, e.what());
        logInfo("Exception in SignCommand::execute - %v", e.what());
        error = true;
    } catch (...) {
        makeError(1, "Exception in SignCommand::execute");
        logInfoMessage("Exception in SignCommand::execute");
        error = true;
    }
    return std::string();
}

void SignCommand::signContents(Pass& pass, const kestro::signer::Certificate& certificate)
{
    if (pass.matched)
        return;
    // A certificate is taken when its converted serial equals serialCriterion or its fingerprint
    // equals fingerprintCriterion; e.g. a fingerprint match is enough even when the serial
    // differs.
    const bool serialMatches =
        convertBase(certificate.detail()->serialNumber, kHexadecimalToDecimal) == serialCriterion;
    if (!serialMatches && certificate.fingerprint() != fingerprintCriterion)
        return;
    pass.matched = true;

    const std::string kind = pass.request.getParam(keys::repository);
    if (kind == app::repositoryVault) {
        // The vault entry is unlocked with the dialog PIN just before use; a repository of another
        // class is left as is.
        auto* vault = dynamic_cast<kestro::signer::ext::OrvalisRepository*>(pass.repository);
        if (vault != nullptr)
            vault->unlockEntry(certificate, pass.pin);
    }

    const Json::Value content = JsonWrapper().getValue(pass.json, keys::content);
    // An empty list, or content that is not an array, fails the whole request with code 5.
    if (!content.isArray() || content.empty())
        throw ParamExceptionJsonFormat(makeError(5, "Lista de conteúdo contida na mensagem mal formatado."));

    const std::string encoding = pass.request.getParam(keys::encoding);
    const std::string type = pass.request.getParam(keys::type);
    const std::string digest = hashName(pass.request.getParam(keys::hash));
    for (Json::ArrayIndex i = 0; i < content.size(); ++i) {
        const Json::Value& item = content[i];
        std::string value = item[keys::value].asString();
        // The streams are members reused for every item: str("") drops the previous bytes and
        // clear() resets the eof or fail bits the last signing may have left, which would make the
        // next write fail.
        contentStream.str(std::string());
        contentStream.clear();
        signatureStream.str(std::string());
        signatureStream.clear();

        // Base64 content is signed as decoded, byte for byte: it may be a PDF or any binary file.
        Bytes raw;
        // An encoding other than text or Base64 leaves both contentStream and raw empty.
        if (encoding == app::encodingText) {
            contentStream.write(value.data(), static_cast<std::streamsize>(value.size()));
        } else if (encoding == app::encodingBase64) {
            // An empty value is let through and decodes to no bytes; any other must be padded
            // Base64, else code 11.
            if (!value.empty() && !isPaddedBase64(value))
                throw ParamExceptionJsonFormat(makeError(11, "Base64 inválida"));
            raw = base64Decode(value);
            contentStream.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        }

        Json::Value element(Json::objectValue);
        if (signatureKind == app::signTypeCms) {
            // Attached signs the stream whatever the encoding, and detached with text signs the
            // stream too; detached with Base64 goes to createCmsSignature on the decoded bytes;
            // any other type is code 4.
            if (type == keys::attached || (type == keys::detached && encoding == app::encodingText)) {
                const int mode = type == keys::attached ? kestro::signer::kCmsAttached : kestro::signer::kCmsDetached;
                kestro::signer::createCmsSignatureFromStream(*pass.repository, certificate, mode, digest.c_str(),
                                                             contentStream, signatureStream);
                const std::string der = signatureStream.str();
                value = base64Encode(reinterpret_cast<const unsigned char*>(der.data()),
                                     static_cast<unsigned>(der.size()));
            } else if (type == keys::detached) {
                Bytes der;
                // Any value but "false", an absent one included, passes true.
                const bool contentIsData = pass.request.getParam(keys::applayDigest) != "false";
                kestro::signer::createCmsSignature(*pass.repository, certificate, digest.c_str(), raw, der,
                                                   contentIsData);
                value = base64Encode(der.data(), static_cast<unsigned>(der.size()));
            } else {
                throw ParamExceptionJsonFormat(makeError(4, "Type(Attached/Detached) invalido"));
            }
            element[keys::value] = value;
        } else if (signatureKind == app::signTypeRsa) {
            // Raw RSA signs only decoded Base64 bytes; any other encoding is code 3. A signType
            // that is neither CMS nor RSA leaves the element with only its id.
            if (encoding != app::encodingBase64)
                throw ParamExceptionJsonFormat(makeError(3, "Encoding field deve estar em base64"));
            const Bytes signature = pass.repository->sign(raw, certificate, digest.c_str());
            element[keys::value] = base64Encode(signature.data(), static_cast<unsigned>(signature.size()));
        }
        element[keys::id] = item[keys::id].asString();
        // Indexing by i makes result an array whose order follows content.
        pass.result[i] = element;
    }
}

} // namespace OrvalisLibrary
