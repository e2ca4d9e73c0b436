/*
 * The member names, action names, repository kinds and answer texts that dialog requests are read
 * with. They are std::string so they can index a Json::Value and compare with memberText results
 * directly. A flag is on only when its member's text is exactly "true", either a JSON true or the
 * string "true"; "True" or 1 leave it off.
 */
#pragma once
// The members, actions and repository kinds of the dialog requests that executeCommand reads.
#include <string>

namespace OrvalisDll {
namespace keys {

inline const std::string messageParams = "messageParams";
inline const std::string commandParams = "commandParams";
inline const std::string action = "action";
inline const std::string originalMessage = "originalMessage";
// An object inside originalMessage whose fingerprint and serialNumber win over the members of the
// same name in originalMessage itself.
inline const std::string criteria = "criteria";
inline const std::string fingerprint = "fingerprint";
inline const std::string serialNumber = "serialNumber";
inline const std::string applyPasswordPolicy = "applyPasswordPolicy";
inline const std::string msgApplyPasswordPolicy = "msgApplyPasswordPolicy";
inline const std::string passwordPolicy = "passwordPolicy";
inline const std::string messageValidate = "messageValidate";
inline const std::string validatePassword = "validatePassword";
inline const std::string hideCancel = "hideCancel";
inline const std::string repository = "repository";
inline const std::string provider = "provider";
inline const std::string showConfirmation = "showConfirmation";
inline const std::string messageShowConfirmation = "messageShowConfirmation";
inline const std::string messageLabel = "messageLabel";
inline const std::string messageLabel2 = "messageLabel2";
inline const std::string pfxFile = "pfxFile";
inline const std::string pin = "pin";
inline const std::string pressButton = "pressButton";

inline const std::string getPin = "getPin";
inline const std::string getPinWithConfirmation = "getPinWithConfirmation";

// These choose GetPinCommand's password check: PKCS11 checks a token PIN with the provider, REPO a
// vault entry by fingerprint and serial number, CAPI the pfx file's password. Any other kind gets
// no check.
inline const std::string repositoryCapi = "CAPI";
inline const std::string repositoryPkcs11 = "PKCS11";
inline const std::string repositoryVault = "REPO";

inline const std::string yes = "true";
inline const std::string idOk = "IDOK";
inline const std::string idCancel = "IDCANCEL";

} // namespace keys
} // namespace OrvalisDll
