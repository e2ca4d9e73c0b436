#pragma once
// The steps the vault actions (change password, remove, export) share: the certificate criteria, the
// current password proved by the dialog against the vault entry, a new password, and the selection of
// the vault's certificates.
#include <json/value.h>

#include <functional>
#include <string>
#include <vector>

namespace kestro {
namespace signer {
class Certificate;
class Repository;
namespace ext {
class OrvalisRepository;
}
}
}

namespace OrvalisLibrary {

class Command;
class Message;
class Receiver;

// The log and error texts of one vault action's catch clauses.
struct VaultActionTexts {
    const char* failureLog;       // "Exception in <class>::execute - %s": the value is not written
    const char* genericMessage;   // the error object's message for a failure that is no standard exception
    const char* genericLog;       // the log line for it
};

// The execute of a vault action: the answer guard (the error object when it has members, else "error"),
// the vault made through the command's factory and handed to `work`, {"result":true} when `work` returns,
// and the catch clauses of the vault actions. The vault is released once the answer has gone.
void runVaultAction(Command& command, Receiver* receiver, const VaultActionTexts& texts,
                    const std::function<void(kestro::signer::ext::OrvalisRepository&)>& work);

// "criteria"."fingerprint" (exact text) and "criteria"."serialNumber" (decimal).
struct VaultCriteria {
    std::string fingerprint;
    std::string serialNumber;
};

// The request's criteria; a missing member gives an empty text. A "criteria" that is not an object, or a
// criterion that is not a text, throws a standard exception. Both empty: ParamExceptionJsonFormat with
// code 6.
VaultCriteria readVaultCriteria(Command& command, const Message& request);

// The personal certificates of the vault whose decimal serial number equals the criterion, or else whose
// fingerprint text equals it exactly; all taken before any of them is changed.
std::vector<kestro::signer::Certificate> vaultCertificatesMatching(Command& command,
                                                                  kestro::signer::Repository& vault,
                                                                  const VaultCriteria& criteria);

// The entry's current password: a "getPin" dialog that proves it against the vault entry the request
// names (with a confirmation box first when `confirmFirst`). A cancel, or no dialog library, throws
// ParamExceptionJsonFormat code 10; a dialog error its own code and message.
std::wstring askCurrentVaultPassword(Command& command, const Message& request, bool confirmFirst);

// A new password typed twice ("Confirme a senha" under the second edit), with the dialog library's
// password policy on or off. An empty answer throws ParamExceptionJsonFormat code 10.
std::wstring askNewPassword(Command& command, const char* label, int passwordPolicy);

} // namespace OrvalisLibrary
