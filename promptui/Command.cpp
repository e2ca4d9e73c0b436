/*
 * Turns a dialog request's outcome into reply text. run resets the holders, calls the body, and
 * files its value under "result" or the error detail under "error". fail and setError leave a
 * detail for run to pick up. resultText and errorText then print a holder as compact JSON. Holders
 * that may carry a PIN are wiped before reuse and when the command goes.
 */
#include "promptui/Command.h"

#include "host/base/JsonText.h"
#include "host/base/SecretWipe.h"

#include <stdexcept>

namespace OrvalisDll {

const char* const kGenericErrorText = "Erro genérico do diálogo";
const char* const kDialogCreationText = "Erro ao criar diálogo de senhas";

Command::~Command()
{
    OrvalisLibrary::wipeSecret(resultText_);
    OrvalisLibrary::wipeSecret(errorText_);
    OrvalisLibrary::wipeSecret(result_);
    OrvalisLibrary::wipeSecret(spare_);
}

const char* Command::resultText()
{
    // The previous text may still carry a PIN, so it is wiped before being replaced.
    OrvalisLibrary::wipeSecret(resultText_);
    resultText_ = OrvalisLibrary::toCompactJson(result_) + "\n";
    return resultText_.c_str();
}

const char* Command::errorText()
{
    errorText_ = OrvalisLibrary::toCompactJson(error_) + "\n";
    return errorText_.c_str();
}

void Command::setError(int code, std::string message)
{
    errorDetail_ = Json::Value(Json::objectValue);
    // The id is the code's decimal text, so kCancelledCode gives "1002".
    errorDetail_["id"] = std::to_string(code);
    errorDetail_["message"] = std::move(message);
}

void Command::fail(int code, const std::string& message)
{
    setError(code, message);
    throw std::runtime_error(message);
}

bool Command::run(const std::function<Json::Value()>& body)
{
    // The old result is wiped, not just reset, so a rerun leaves no earlier PIN in memory.
    OrvalisLibrary::wipeSecret(result_);
    result_ = Json::Value();
    error_ = Json::Value();
    errorDetail_ = Json::Value();
    bool succeeded = false;
    Json::Value value;
    try {
        value = body();
        succeeded = true;
    } catch (const std::exception&) {
    } catch (...) {
        // Only a non-standard exception sets the generic detail; a standard one keeps what
        // setError stored, or none.
        setError(kGenericErrorCode, kGenericErrorText);
    }
    if (succeeded) {
        result_[resultKey_] = value;
        // The result holder now has the value, so the local copy is wiped.
        OrvalisLibrary::wipeSecret(value);
    } else {
        // With no detail set, the reply becomes {"error":"error"}.
        error_[errorKey_] = errorDetail_.isNull() ? Json::Value("error") : errorDetail_;
    }
    return succeeded;
}

std::string Command::memberText(const Json::Value& parent, const std::string& key)
{
    const Json::Value& member = parent[key];
    if (member.isNull())
        return std::string();
    return member.asString();
}

} // namespace OrvalisDll
