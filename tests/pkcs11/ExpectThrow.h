#pragma once
// The message of the exception of type E that a call raises; names another exception or none instead.
#include <exception>
#include <string>

namespace pkcs11_test {

template <typename E, typename F>
std::string messageOf(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
    return "no exception";
}

} // namespace pkcs11_test
