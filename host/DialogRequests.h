#pragma once
// The texts of the two JSON dialog requests that the dialog library's executeCommand runs.
#include <string>
#include <variant>

namespace OrvalisLibrary {

// "getPin": ask for one PIN or password, optionally proving it against its repository.
struct PinDialogRequest {
    PinDialogRequest(std::string action, std::string applyPasswordPolicy, std::string passwordPolicy,
                     std::string validatePassword, std::string messageValidate, std::string hideCancel,
                     std::string repository, std::string provider, std::string showConfirmation,
                     std::string messageShowConfirmation, std::string messageLabel, std::string pfxFile);

    std::string action;
    std::string applyPasswordPolicy;
    std::string passwordPolicy;
    std::string validatePassword;
    std::string messageValidate;
    std::string hideCancel;
    std::string repository;
    std::string provider;
    std::string showConfirmation;
    std::string messageShowConfirmation;
    std::string messageLabel;
    std::string pfxFile;
};

// "getPinWithConfirmation": ask for a new password twice.
struct PinConfirmationDialogRequest {
    PinConfirmationDialogRequest(std::string action, std::string applyPasswordPolicy,
                                 std::string msgApplyPasswordPolicy, std::string passwordPolicy,
                                 std::string hideCancel, std::string messageLabel, std::string messageLabel2);

    std::string action;
    std::string applyPasswordPolicy;
    std::string msgApplyPasswordPolicy;
    std::string passwordPolicy;
    std::string hideCancel;
    std::string messageLabel;
    std::string messageLabel2;
};

// Either record; the `action` of the record tells the library which dialog to run.
using DialogRequest = std::variant<PinDialogRequest, PinConfirmationDialogRequest>;

} // namespace OrvalisLibrary
