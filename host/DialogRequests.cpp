#include "host/DialogRequests.h"

#include <utility>

namespace OrvalisLibrary {

PinDialogRequest::PinDialogRequest(std::string action, std::string applyPasswordPolicy, std::string passwordPolicy,
                                   std::string validatePassword, std::string messageValidate,
                                   std::string hideCancel, std::string repository, std::string provider,
                                   std::string showConfirmation, std::string messageShowConfirmation,
                                   std::string messageLabel, std::string pfxFile)
    : action(std::move(action)), applyPasswordPolicy(std::move(applyPasswordPolicy)),
      passwordPolicy(std::move(passwordPolicy)), validatePassword(std::move(validatePassword)),
      messageValidate(std::move(messageValidate)), hideCancel(std::move(hideCancel)),
      repository(std::move(repository)), provider(std::move(provider)),
      showConfirmation(std::move(showConfirmation)), messageShowConfirmation(std::move(messageShowConfirmation)),
      messageLabel(std::move(messageLabel)), pfxFile(std::move(pfxFile))
{
}

PinConfirmationDialogRequest::PinConfirmationDialogRequest(std::string action, std::string applyPasswordPolicy,
                                                           std::string msgApplyPasswordPolicy,
                                                           std::string passwordPolicy, std::string hideCancel,
                                                           std::string messageLabel, std::string messageLabel2)
    : action(std::move(action)), applyPasswordPolicy(std::move(applyPasswordPolicy)),
      msgApplyPasswordPolicy(std::move(msgApplyPasswordPolicy)), passwordPolicy(std::move(passwordPolicy)),
      hideCancel(std::move(hideCancel)), messageLabel(std::move(messageLabel)),
      messageLabel2(std::move(messageLabel2))
{
}

} // namespace OrvalisLibrary
