#pragma once
// A dialog request run by executeCommand: its reply is {"result": ...} after a successful execute, or
// {"error": {"id": ..., "message": ...}} ({"error": "error"} when no detail was set).
#include <json/value.h>

#include <functional>
#include <string>

namespace OrvalisDll {

// Error codes and texts of the dialog requests.
constexpr int kMissingCriteriaCode = 1000;
constexpr int kGenericErrorCode = 1001;
constexpr int kCancelledCode = 1002;
extern const char* const kGenericErrorText;
extern const char* const kDialogCreationText;

class Command {
public:
    virtual ~Command();
    // True when the request succeeded.
    virtual bool execute(const Json::Value& request) = 0;
    // Compact texts of the result and error holders, with a final line feed; "null\n" when empty. They
    // stay valid until the next call or the command's end, and are wiped then.
    virtual const char* resultText();
    virtual const char* errorText();
    void setError(int code, std::string message);

    // A request member as text: missing or null is "", numbers their decimal text, booleans
    // "true"/"false"; an object or array makes jsoncpp throw.
    static std::string memberText(const Json::Value& parent, const std::string& key);

protected:
    // Runs the body under the request's failure rules and stores the reply in its holder: a standard
    // exception fails with the detail already set (or none), any other sets the generic error first.
    bool run(const std::function<Json::Value()>& body);
    // setError, then a standard exception that ends the body.
    [[noreturn]] void fail(int code, const std::string& message);

    Json::Value result_;
    Json::Value spare_;
    Json::Value error_;
    Json::Value errorDetail_;
    const std::string resultKey_ = "result";
    const std::string errorKey_ = "error";

private:
    std::string resultText_;
    std::string errorText_;
};

} // namespace OrvalisDll
