/*
 * Runs the getPinWithConfirmation request. It reads the request's parameters into members,
 * compiles the password policy, shows the two-field PIN dialog and answers with the first PIN. The
 * dialog reaches matchesPinConfirmationCommandPolicy through the spec's callback, so the policy
 * has to be compiled before the dialog runs. Both secret buffers are emptied at the start and
 * again once the reply is built.
 */
#include "promptui/GetPinWithConfirmationCommand.h"

#include "promptui/DialogBackend.h"
#include "promptui/DllKeys.h"
#include "promptui/PasswordDialogs.h"
#include "promptui/RequestMembers.h"

namespace OrvalisDll {

GetPinWithConfirmationCommand::~GetPinWithConfirmationCommand() = default;

bool GetPinWithConfirmationCommand::execute(const Json::Value& request)
{
    // The work is handed to Command's run as a callable; body does it.
    return run([&] { return body(request); });
}

bool GetPinWithConfirmationCommand::matchesPinConfirmationCommandPolicy(const char* password) const
{
    return matchesCommandPolicy(applyPasswordPolicy_, policy_.get(), password);
}

Json::Value GetPinWithConfirmationCommand::body(const Json::Value& request)
{
    // The buffers are members reused by each execute, so anything left from an earlier request is
    // dropped before this one starts.
    pin_.clear();
    confirmation_.clear();
    const Json::Value& params = commandParamsOf(request);
    applyPasswordPolicy_ = memberText(params, keys::applyPasswordPolicy);
    msgApplyPasswordPolicy_ = memberText(params, keys::msgApplyPasswordPolicy);
    passwordPolicy_ = memberText(params, keys::passwordPolicy);
    hideCancel_ = memberText(params, keys::hideCancel);
    messageLabel_ = memberText(params, keys::messageLabel);
    messageLabel2_ = memberText(params, keys::messageLabel2);
    // Must come before the spec's policy callback can run, because that callback reads policy_
    // through matchesCommandPolicy.
    policy_ = compilePolicy(*this, applyPasswordPolicy_, passwordPolicy_);

    PinConfirmationDialogSpec spec;
    spec.label = messageLabel_;
    spec.label2 = messageLabel2_;
    // Only the exact keys::yes text hides Cancel; any other value leaves it.
    spec.hideCancel = hideCancel_ == keys::yes;
    spec.policyOn = applyPasswordPolicy_ == keys::yes;
    spec.policy = [this](const char* password) { return matchesPinConfirmationCommandPolicy(password); };
    spec.policyMessage = msgApplyPasswordPolicy_;
    if (runPinConfirmationDialog(spec, pin_, confirmation_) == DialogOutcome::NotCreated)
        fail(kDialogCreationError, kDialogCreationText);
    // The reply is built from the PIN alone; the confirmation text never leaves the command.
    Json::Value reply = pinReply(pin_.c_str());
    pin_.clear();
    confirmation_.clear();
    return reply;
}

} // namespace OrvalisDll
