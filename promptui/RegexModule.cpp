#include "promptui/RegexModule.h"

#include <boost/regex.hpp>

#include <locale>

namespace OrvalisDll {

namespace {

// Letter classes of accented letters are those of Unicode, whatever the process's global locale.
std::locale classificationLocale()
{
    try {
        return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        return std::locale();
    }
}

class BoostPolicyPattern : public PolicyPattern {
public:
    explicit BoostPolicyPattern(const std::wstring& pattern)
    {
        pattern_.imbue(classificationLocale());
        pattern_.assign(pattern, boost::regex::perl);
    }

    bool matches(const std::wstring& text) const override
    {
        try {
            return boost::regex_match(text, pattern_);
        } catch (...) {
            // The engine's complexity and memory limits: refused.
            return false;
        }
    }

private:
    boost::wregex pattern_;
};

} // namespace

} // namespace OrvalisDll

extern "C" __attribute__((visibility("default"))) OrvalisDll::PolicyPattern* orvalisCompilePolicyPattern(
    const std::wstring& pattern)
{
    try {
        return new OrvalisDll::BoostPolicyPattern(pattern);
    } catch (...) {
        return nullptr;
    }
}
