#include "host/ParamException.h"

#include "host/base/JsonText.h"

#include <utility>

namespace OrvalisLibrary {

ParamException::ParamException(std::string text) : text(std::move(text)) {}

ParamException::~ParamException() = default;

const char* ParamException::what() const noexcept
{
    return text.c_str();
}

Json::Value ParamException::getJson() const
{
    return Json::Value("");
}

ParamExceptionJsonFormat::ParamExceptionJsonFormat(const Json::Value& detail)
    : detail(detail), detailText(toCompactJson(detail) + "\n")
{
}

ParamExceptionJsonFormat::~ParamExceptionJsonFormat() = default;

const char* ParamExceptionJsonFormat::what() const noexcept
{
    return detailText.c_str();
}

Json::Value ParamExceptionJsonFormat::getJson() const
{
    return detail;
}

} // namespace OrvalisLibrary
