#include "host/base/ParseException.h"

#include <utility>

namespace OrvalisLibrary {

ParseException::ParseException(std::string text) : text_(std::move(text)) {}

ParseException::~ParseException() = default;

const char* ParseException::what() const noexcept
{
    return text_.empty() ? "Error parsing request." : text_.c_str();
}

} // namespace OrvalisLibrary
