#pragma once
// Parsing of JSON object texts and flat member access.
#include <json/value.h>

#include <string>

namespace OrvalisLibrary {

class JsonTarget {
public:
    virtual ~JsonTarget() = default;
    // The parsed root, always an object; otherwise throws ParseException.
    virtual Json::Value parse(const std::string& text) const = 0;
    // The member as text ("" when missing); an array or object member makes jsoncpp throw.
    virtual std::string getString(const Json::Value& root, const std::string& key) const = 0;
    // The member, or the string "" when missing.
    virtual Json::Value getValue(const Json::Value& root, const std::string& key) const = 0;
};

class JsonWrapper : public JsonTarget {
public:
    Json::Value parse(const std::string& text) const override;
    std::string getString(const Json::Value& root, const std::string& key) const override;
    Json::Value getValue(const Json::Value& root, const std::string& key) const override;
};

} // namespace OrvalisLibrary
