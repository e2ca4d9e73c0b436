#include "commands/VaultEntrySteps.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/PinDialog.h"
#include "commands/ResponseSender.h"
#include "host/Command.h"
#include "host/DialogRequests.h"
#include "host/KestroApplication.h"
#include "host/Message.h"
#include "host/OrvaliserFactory.h"
#include "host/ParamException.h"
#include "host/Receiver.h"
#include "host/base/JsonWrapper.h"
#include "host/base/SecretWipe.h"
#include "host/base/TextConversion.h"
#include "signer/CertificateDetail.h"
#include "signer/Repository.h"
#include "signer/ext/OrvalisRepository.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

constexpr std::uint8_t kPersonalMask = 1;
constexpr int kHexadecimalToDecimal = 3;

const char* const kPasswordPolicy = "(?=.*[[:lower:]])(?=.*[[:upper:]])(?=.*[[:digit:]]).{8,12}";

// A criterion's text: empty when missing; anything but a text is refused as the JSON library refuses it.
std::string criterion(const Json::Value& criteria, const std::string& key)
{
    const Json::Value& value = criteria[key];
    if (value.isNull())
        return std::string();
    if (!value.isString())
        throw Json::LogicError("Value is not convertible to string.");
    return value.asString();
}

} // namespace

void runVaultAction(Command& command, Receiver* receiver, const VaultActionTexts& texts,
                    const std::function<void(kestro::signer::ext::OrvalisRepository&)>& work)
{
    std::unique_ptr<kestro::signer::Repository> repository;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::ErrorObjectWhenMembers> guard(error, answer, command, errorText, result,
                                                                          answerMessage, receiver);
    guard.releaseAfterSending(repository, false);
    try {
        repository = command.getFactory().createRepository(app::repositoryVault, std::string());
        work(dynamic_cast<kestro::signer::ext::OrvalisRepository&>(*repository));
        result = true;
    } catch (const ParamExceptionJsonFormat& e) {
        logInfo(texts.failureLog, e.what());
        error = true;
    } catch (const std::exception& e) {
        // No error object: the answer is {"error":"error"}.
        logInfo(texts.failureLog, e.what());
        error = true;
    } catch (...) {
        command.makeError(1, texts.genericMessage);
        logInfoMessage(texts.genericLog);
        error = true;
    }
}

VaultCriteria readVaultCriteria(Command& command, const Message& request)
{
    const Json::Value criteria = JsonWrapper().getValue(request.getJson(), keys::criteria);
    // A missing "criteria" reads as "", which holds no criterion.
    VaultCriteria read;
    if (!(criteria.isString() && criteria.asString().empty())) {
        if (!criteria.isObject())
            throw Json::LogicError("in Json::Value::operator[](const char*): requires objectValue");
        read.fingerprint = criterion(criteria, keys::fingerprint);
        read.serialNumber = criterion(criteria, keys::serialNumber);
    }
    if (read.fingerprint.empty() && read.serialNumber.empty())
        throw ParamExceptionJsonFormat(
            command.makeError(6, "Critério deve conter um parâmetro (FingerPrint ou Serial Number) de pesquisa"));
    return read;
}

std::vector<kestro::signer::Certificate> vaultCertificatesMatching(Command& command,
                                                                  kestro::signer::Repository& vault,
                                                                  const VaultCriteria& criteria)
{
    std::vector<kestro::signer::Certificate> matching;
    vault.forEachCertificate(kPersonalMask, [&](const kestro::signer::Certificate& certificate) {
        const bool serialMatches =
            command.convertBase(certificate.detail()->serialNumber, kHexadecimalToDecimal) == criteria.serialNumber;
        if (serialMatches || certificate.fingerprint() == criteria.fingerprint)
            matching.push_back(certificate);
    });
    return matching;
}

std::wstring askCurrentVaultPassword(Command& command, const Message& request, bool confirmFirst)
{
    const PinDialogRequest dialog("getPin", "false", kPasswordPolicy, "true", "Senha incorreta", "false",
                                  app::repositoryVault, "", confirmFirst ? "true" : "false",
                                  "Deseja realmente executar esta operação", "Entre com a senha atual do certificado",
                                  "");
    return askPinThroughDialog(command, dialog, request.getJson());
}

std::wstring askNewPassword(Command& command, const char* label, int passwordPolicy)
{
    // The dialog library keeps a password its policy refuses inside the dialog: what comes back passed
    // the policy, or is empty.
    WipedString typed(KestroApplication::getInstance()->askUserPin(true, label, "Confirme a senha", passwordPolicy));
    if (typed.get().empty())
        throw ParamExceptionJsonFormat(command.makeError(10, "Operação Cancelada."));
    return wideStringConverter.from_bytes(typed.get());
}

} // namespace OrvalisLibrary
