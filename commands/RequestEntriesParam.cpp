#include "commands/RequestEntriesParam.h"

#include "Common/Headers/JsonKeys.h"
#include "host/base/JsonWrapper.h"

namespace OrvalisLibrary {

namespace {

// A member read as text: "" when absent or null, a number as its decimal text.
std::string text(const Json::Value& element, const std::string& key)
{
    return element[key].asString();
}

// The elements of a list member in order (Json::ArrayIndex access, so an object fails as jsoncpp says).
template <class Visit>
void forEachElement(const Json::Value& list, Visit&& visit)
{
    for (Json::ArrayIndex i = 0; i < list.size(); ++i)
        visit(list[i]);
}

} // namespace

std::vector<kestro::signer::SubjectEntry> readSubjectEntries(const Json::Value& request)
{
    std::vector<kestro::signer::SubjectEntry> entries;
    forEachElement(JsonWrapper().getValue(request, keys::subject), [&](const Json::Value& element) {
        entries.push_back({text(element, keys::field), text(element, keys::entryType), text(element, keys::entryContent)});
    });
    return entries;
}

std::vector<kestro::signer::SanEntry> readSanEntries(const Json::Value& request)
{
    std::vector<kestro::signer::SanEntry> entries;
    forEachElement(JsonWrapper().getValue(request, keys::certificateExtension), [&](const Json::Value& extension) {
        forEachElement(extension[keys::san], [&](const Json::Value& element) {
            kestro::signer::SanEntry entry{text(element, keys::field), text(element, keys::entryType),
                                           text(element, keys::oidContent), text(element, keys::entryContent), {}};
            forEachElement(element[keys::directoryNameList], [&](const Json::Value& name) {
                entry.directoryNameList.push_back({text(name, keys::field), "", text(name, keys::entryContent)});
            });
            entries.push_back(std::move(entry));
        });
    });
    return entries;
}

} // namespace OrvalisLibrary
