/*
 * Looks up one certificate in the system certificate stores by fingerprint and answers whether a
 * private key is held for it. A missing fingerprint raises ParamException. Any exception from the
 * lookup or the key check becomes errorText with the error flag, which the guard turns into a
 * plain-text error.
 */
#include "commands/HasPrivateKeyCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "signer/Certificate.h"
#include "signer/CertificateText.h"
#include "signer/SystemRepository.h"

#include <exception>

namespace OrvalisLibrary {

HasPrivateKeyCommand::HasPrivateKeyCommand(Receiver* receiver) : receiver(receiver) {}

std::string HasPrivateKeyCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    bool result = false;
    MessagePtr answerMessage;
    ResponseSender<bool, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result, answerMessage,
                                                      receiver);
    try {
        // An empty fingerprint is refused before any store is opened.
        const std::string fingerprint = request.getParam(keys::fingerprint);
        if (fingerprint.empty())
            throw ParamException(" Trasação hasPrivateKey - Parâmetro(fingerprint) é obrigatório");
        kestro::signer::SystemRepository stores;
        // The fingerprint text is passed through normalizeHexString before the lookup, not used as
        // the request wrote it.
        const kestro::signer::Certificate certificate =
            stores.findByFingerprint(kestro::signer::normalizeHexString(fingerprint));
        // result stays false on every failure path. The error flag, not result, marks a failure.
        result = stores.hasPrivateKey(certificate);
    } catch (const ParamException& e) {
        errorText = e.what();
        logInfo("Exception in HasPrivateKeyCommand::execute - %s", errorText);
        error = true;
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in HasPrivateKeyCommand::execute - %s", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in HasPrivateKeyCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
