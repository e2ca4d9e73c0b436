#include "commands/ListCertificatesCommand.h"

#include "Common/Headers/AppConstants.h"
#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ListCertificatesCommandFields.h"
#include "commands/ResponseSender.h"
#include "host/OrvaliserFactory.h"
#include "host/Receiver.h"
#include "signer/Certificate.h"
#include "signer/CertificateDetail.h"
#include "signer/Repository.h"

#include <exception>
#include <memory>

namespace OrvalisLibrary {

namespace {

constexpr std::uint8_t kListMask = 1;     // end entities; the personal store only
constexpr int kHexadecimalToDecimal = 3;

const char* const kDateFormat = "%d/%m/%Y";
const char* const kDateTimeFormat = "%d/%m/%Y %H:%M:%S";

} // namespace

ListCertificatesCommand::ListCertificatesCommand(Receiver* receiver) : receiver(receiver) {}

std::string ListCertificatesCommand::execute(const Message& request)
{
    // Declared before the guard: released only after the answer has gone.
    std::unique_ptr<kestro::signer::Repository> repository;
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);

    auto certificateToJson = [this, &request, &result](const kestro::signer::Certificate& certificate) {
        Json::Value object(Json::objectValue);
        const std::string issuedTo = certificate.commonName();
        const std::unique_ptr<kestro::signer::CertificateDetail> detail = certificate.detail();
        object["issuedTo"] = issuedTo;
        object["issuedBy"] = detail->issuer;
        object["fingerprint"] = certificate.fingerprint();
        object["validFrom"] = detail->validity.formatNotBefore(kDateFormat);
        object["validUntil"] = detail->validity.formatNotAfter(kDateFormat);
        object["serialNumber"] = convertBase(detail->serialNumber, kHexadecimalToDecimal);
        object["Alias"] = issuedTo;
        object["ValidoDe"] = detail->validity.formatNotBefore(kDateTimeFormat);
        object["ValidoAte"] = detail->validity.formatNotAfter(kDateTimeFormat);
        object["EmitidoPor"] = detail->issuer;
        for (const std::string& usage : detail->keyUsage)
            object["Keyusage"].append(usage);

        if (request.getParam(keys::repository) != app::repositoryVault) {
            for (const std::string& name : chainIssuerNames(certificate))
                object["Chain"].append(name);
        }

        object["Email"] = detail->email;
        object["IsICP"] = detail->holderKind != 0;
        const HolderFields holder = holderFields(*detail);
        object["DataNascimento"] = holder.birthDate;
        object["CPF"] = holder.cpf;
        object["PIS"] = holder.pis;
        object["RG"] = holder.rg;
        object["OrgaoExpedidor"] = holder.issuingBody;
        object["UF"] = holder.state;
        object["TipoCertificado"] = detail->holderKind;
        object["OIDDiretiva"] = certificate.certificateType();
        result.append(object);
    };

    try {
        const std::string kind = request.getParam(keys::repository);
        {
            OrvaliserFactory factory;
            const std::string provider = request.getParam(keys::provider);
            repository = factory.createRepository(kind, provider);
        }
        repository->forEachCertificate(kListMask, certificateToJson);
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in ListCertificatesCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in ListCertificatesCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
