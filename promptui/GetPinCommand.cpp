/*
 * Runs a PIN request. It reads the command parameters as text and may ask the user to confirm. It
 * then takes the fingerprint and serial criteria from the original message and checks that
 * validation has what its repository needs. Finally it shows the PIN dialog with the policy and
 * password check the parameters choose. pin_ holds the PIN only while the dialog runs and the
 * reply is built, and is cleared at both ends. Each failure goes through fail, so run turns it
 * into the error reply.
 */
#include "promptui/GetPinCommand.h"

#include "promptui/DialogBackend.h"
#include "promptui/DialogTexts.h"
#include "promptui/DllKeys.h"
#include "promptui/PasswordDialogs.h"
#include "promptui/RequestMembers.h"

namespace OrvalisDll {

namespace {

const char* const kMissingCriteriaText =
    "Mensagem pede para validar a senha mas fingerprint ou serialnumber não foram informados";
const char* const kMissingProviderText = "Validar a senha em Hardware exige que o provider seja fornecido";
const char* const kCancelledText = "Cancelamento da operação";

// The criteria member, else the request's own member of that name.
std::string criterion(const Json::Value& original, const std::string& key)
{
    // A non-empty criteria member wins; an empty one falls back, e.g. criteria.fingerprint "" and
    // fingerprint "AB" give "AB".
    std::string text = Command::memberText(original[keys::criteria], key);
    if (text.empty())
        text = Command::memberText(original, key);
    return text;
}

} // namespace

GetPinCommand::~GetPinCommand() = default;

bool GetPinCommand::execute(const Json::Value& request)
{
    return run([&] { return body(request); });
}

bool GetPinCommand::matchesPinCommandPolicy(const char* password) const
{
    return matchesCommandPolicy(applyPasswordPolicy_, policy_.get(), password);
}

Json::Value GetPinCommand::body(const Json::Value& request)
{
    // Cleared first, as the same command may run again.
    pin_.clear();
    const Json::Value& params = commandParamsOf(request);
    applyPasswordPolicy_ = memberText(params, keys::applyPasswordPolicy);
    passwordPolicy_ = memberText(params, keys::passwordPolicy);
    messageValidate_ = memberText(params, keys::messageValidate);
    validatePassword_ = memberText(params, keys::validatePassword);
    hideCancel_ = memberText(params, keys::hideCancel);
    repository_ = memberText(params, keys::repository);
    provider_ = memberText(params, keys::provider);
    showConfirmation_ = memberText(params, keys::showConfirmation);
    messageShowConfirmation_ = memberText(params, keys::messageShowConfirmation);
    messageLabel_ = memberText(params, keys::messageLabel);
    pfxFile_ = memberText(params, keys::pfxFile);
    policy_ = compilePolicy(*this, applyPasswordPolicy_, passwordPolicy_);

    if (showConfirmation_ == keys::yes) {
        const int answer = dialogBackend().messageBox(texts::warningCaption, texts::confirmOperation,
                                                      box::okCancel | box::iconQuestion);
        // Any answer but OK cancels, including a closed box, for which closedAnswer gives
        // IDCANCEL.
        if (answer != box::idOk)
            fail(kCancelledCode, kCancelledText);
    }

    const Json::Value& original = request[keys::originalMessage];
    fingerprint_ = criterion(original, keys::fingerprint);
    serialNumber_ = criterion(original, keys::serialNumber);

    const bool validate = validatePassword_ == keys::yes;
    // Validation outside CAPI and PKCS11 needs a fingerprint or a serial number; either one is
    // enough.
    if (validate && repository_ != keys::repositoryCapi && repository_ != keys::repositoryPkcs11 &&
        fingerprint_.empty() && serialNumber_.empty())
        fail(kMissingCriteriaCode, kMissingCriteriaText);
    // A PKCS11 token check needs the provider, so an empty one fails before any window opens.
    if (validate && repository_ == keys::repositoryPkcs11 && provider_.empty())
        fail(kMissingCriteriaCode, kMissingProviderText);

    PinDialogSpec spec;
    spec.label = messageLabel_;
    spec.hideCancel = hideCancel_ == keys::yes;
    spec.policyOn = applyPasswordPolicy_ == keys::yes;
    // Captures this, so each entered PIN is tested against this command's compiled policy.
    spec.policy = [this](const char* password) { return matchesPinCommandPolicy(password); };
    spec.policyMessage = texts::policyRefused;
    spec.check = passwordCheck();
    spec.checkMessage = messageValidate_;
    // Only a dialog that cannot be created fails here, with code 1400; every other outcome goes on
    // to pinReply.
    if (runPinDialog(spec, pin_) == DialogOutcome::NotCreated)
        fail(kDialogCreationError, kDialogCreationText);
    Json::Value reply = pinReply(pin_.c_str());
    // The reply is already built from the PIN text, so pin_ can be cleared before returning.
    pin_.clear();
    return reply;
}

PasswordCheck GetPinCommand::passwordCheck() const
{
    // Without validatePassword "true", no check runs, whatever the repository.
    if (validatePassword_ != keys::yes)
        return nullptr;
    if (repository_ == keys::repositoryPkcs11)
        return [this](const char* password) { return checkTokenPin(password, provider_); };
    if (repository_ == keys::repositoryVault)
        return [this](const char* password) { return checkVaultPassword(password, fingerprint_, serialNumber_); };
    if (repository_ == keys::repositoryCapi)
        return [this](const char* password) { return checkPinCommandPfxPassword(password, pfxFile_); };
    // An unknown repository checks nothing even with validatePassword "true"; if it also lacks
    // criteria, the earlier check has already failed it.
    return nullptr;
}

} // namespace OrvalisDll
