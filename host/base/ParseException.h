#pragma once
// Raised when a text is not a JSON object.
#include <string>

namespace OrvalisLibrary {

// Deliberately not a std::exception: callers catch it by its own type.
class ParseException {
public:
    explicit ParseException(std::string text = std::string());
    virtual ~ParseException();
    // The stored text, or "Error parsing request." when it is empty.
    virtual const char* what() const noexcept;

private:
    std::string text_;
};

} // namespace OrvalisLibrary
