#include "host/base/JsonText.h"

#include <json/writer.h>

namespace OrvalisLibrary {

std::string toCompactJson(const Json::Value& value)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        return b;
    }();
    return Json::writeString(builder, value);
}

} // namespace OrvalisLibrary
