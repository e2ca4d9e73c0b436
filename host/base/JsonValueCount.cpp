#include "host/base/JsonValueCount.h"

#include <vector>

namespace OrvalisLibrary {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool endsBareToken(char c)
{
    switch (c) {
    case '{': case '}': case '[': case ']': case ',': case ':': case '"': case '/':
        return true;
    default:
        return isSpace(c);
    }
}

} // namespace

bool jsonValueCountWithin(const std::string& text, std::size_t limit)
{
    std::size_t count = 0;
    std::vector<bool> inObject;   // one entry per open container: true for an object
    bool expectName = false;      // the next string is a member name
    const std::size_t n = text.size();
    std::size_t i = 0;

    auto countValue = [&]() {
        ++count;
        expectName = false;
        return count <= limit;
    };

    while (i < n) {
        const char c = text[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n' && text[i] != '\r')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/'))
                ++i;
            i += 2;
        } else if (c == '"') {
            if (expectName)
                expectName = false;
            else if (!countValue())
                return false;
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            ++i;
        } else if (c == '{' || c == '[') {
            if (!countValue())
                return false;
            inObject.push_back(c == '{');
            expectName = c == '{';
            ++i;
        } else if (c == '}' || c == ']') {
            if (!inObject.empty())
                inObject.pop_back();
            expectName = false;
            ++i;
        } else if (c == ',') {
            expectName = !inObject.empty() && inObject.back();
            ++i;
        } else if (c == ':') {
            expectName = false;
            ++i;
        } else {
            // A bare token (number, true, false, null, or anything else) up to the next delimiter.
            if (!countValue())
                return false;
            while (i < n && !endsBareToken(text[i]))
                ++i;
            if (i == n || text[i] != '/')
                continue;
            // A lone "/" is part of the token; "//" or "/*" starts a comment on the next round.
            if (i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*'))
                continue;
            ++i;
        }
    }
    return true;
}

} // namespace OrvalisLibrary
