#pragma once
// The regex module libOrvaliserHostUIRegex.so: password-policy patterns on Boost.Regex (which brings ICU)
// in a shared object of its own beside the dialog library, opened when a policy is first compiled. It
// exports one function, the entry.
#include <string>

namespace OrvalisDll {

// A compiled policy pattern (Perl syntax), matched against a whole password.
class PolicyPattern {
public:
    virtual ~PolicyPattern() = default;
    // False also when matching exceeds the engine's limits; never throws.
    virtual bool matches(const std::wstring& text) const = 0;
};

constexpr const char* kRegexModuleFile = "libOrvaliserHostUIRegex.so";
constexpr const char* kRegexModuleEntry = "orvalisCompilePolicyPattern";

// The entry: a new pattern owned by the caller, or null when the pattern does not compile.
using RegexModuleEntry = PolicyPattern* (*)(const std::wstring& pattern);

} // namespace OrvalisDll
