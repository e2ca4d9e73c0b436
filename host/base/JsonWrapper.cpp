#include "host/base/JsonWrapper.h"

#include "host/base/JsonValueCount.h"
#include "host/base/ParseException.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <string>

namespace OrvalisLibrary {

Json::Value JsonWrapper::parse(const std::string& text) const
{
    // Default reader settings: comments allowed, whatever follows the first value is ignored.
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

    Json::Value root;
    std::string errors;
    bool ok = false;
    // The reader's tree costs far more than the text: a text of millions of tiny values is refused unread
    // (and not copied into the message).
    if (!jsonValueCountWithin(text))
        throw ParseException("Error while parsing request: more than " + std::to_string(kMaxJsonValues) +
                             " JSON values");
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's stack limit.
        errors = e.what();
    }
    if (ok && root.isObject())
        return root;
    if (ok)
        errors.clear();
    throw ParseException("Error while parsing request: " + text + "\n" + errors);
}

std::string JsonWrapper::getString(const Json::Value& root, const std::string& key) const
{
    const Json::Value value = root.get(key, "");
    if (value.type() == Json::realValue)
        return Json::valueToString(value.asDouble(), 16, Json::PrecisionType::significantDigits);
    return value.asString();
}

Json::Value JsonWrapper::getValue(const Json::Value& root, const std::string& key) const
{
    return root.get(key, "");
}

} // namespace OrvalisLibrary
