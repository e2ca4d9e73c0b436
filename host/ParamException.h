#pragma once
// A command's parameter or user error. Not a std::exception: commands catch it by its own type.
#include <json/value.h>

#include <string>

namespace OrvalisLibrary {

class ParamException {
public:
    explicit ParamException(std::string text = std::string());
    virtual ~ParamException();
    // The text given at construction, owned by this object.
    virtual const char* what() const noexcept;
    // The string "".
    virtual Json::Value getJson() const;

private:
    std::string text;
};

// Carries a JSON error object ({"id", "message"}, made by Command::makeError).
class ParamExceptionJsonFormat : public ParamException {
public:
    explicit ParamExceptionJsonFormat(const Json::Value& detail);
    ~ParamExceptionJsonFormat() override;
    // The compact text of the detail followed by a line feed, owned by this object.
    const char* what() const noexcept override;
    // A copy of the detail.
    Json::Value getJson() const override;

private:
    Json::Value detail;
    std::string detailText;
};

} // namespace OrvalisLibrary
