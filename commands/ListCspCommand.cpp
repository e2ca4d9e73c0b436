#include "commands/ListCspCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/ResponseSender.h"
#include "host/Receiver.h"
#include "platform/RegistryDefaults.h"
#include "platform/WinReg.h"

#include <exception>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

constexpr DWORD kNameChars = 256;          // a key name has at most 255 characters
constexpr DWORD kImagePathBytes = 16383;
constexpr REGSAM kAccess = KEY_READ | KEY_WOW64_32KEY;

bool succeeded(LONG status)
{
    return status == static_cast<LONG>(ERROR_SUCCESS);
}

// The non-empty pieces of the filter cut at ";".
std::vector<std::string> filterPieces(const std::string& filter)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start <= filter.size()) {
        std::string::size_type end = filter.find(';', start);
        if (end == std::string::npos)
            end = filter.size();
        if (end > start)
            pieces.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The file-name part of a library path.
std::string fileNameOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string imageFileOf(const std::string& providerName)
{
    HKEY opened = nullptr;
    const std::string path = std::string(kplatform::registry::kProviderKey) + "\\" + providerName;
    if (!succeeded(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, kAccess, &opened)))
        return std::string();
    const kplatform::UniqueRegKey key(opened);
    std::vector<char> buffer(kImagePathBytes);
    DWORD size = kImagePathBytes;
    if (!succeeded(RegQueryValueExA(key.get(), kplatform::registry::kImagePathValue, nullptr, nullptr,
                                    reinterpret_cast<LPBYTE>(buffer.data()), &size)))
        return std::string();
    return fileNameOf(std::string(buffer.data()));
}

} // namespace

ListCspCommand::ListCspCommand(Receiver* receiver) : receiver(receiver) {}

std::vector<ListCspCommand::ProviderEntry> ListCspCommand::listProviders()
{
    std::vector<ProviderEntry> providers;
    HKEY opened = nullptr;
    if (!succeeded(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kplatform::registry::kProviderKey, 0, kAccess, &opened)))
        return providers;
    const kplatform::UniqueRegKey key(opened);
    DWORD subkeys = 0;
    if (!succeeded(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr)))
        return providers;
    const std::vector<std::string> wanted = filterPieces(cspFilter);
    for (DWORD index = 0; index < subkeys; ++index) {
        char name[kNameChars];
        DWORD nameChars = kNameChars;
        if (!succeeded(RegEnumKeyExA(key.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr)))
            continue;
        const std::string providerName(name, nameChars);
        bool kept = cspFilter.empty();
        for (const std::string& piece : wanted)
            kept = kept || piece.find(providerName) != std::string::npos;
        if (kept)
            providers.push_back(ProviderEntry{providerName, imageFileOf(providerName)});
    }
    return providers;
}

std::string ListCspCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);
    try {
        cspFilter = request.getParam(keys::csps);
        logInfo("List Provider - String to find out : %v", cspFilter);
        for (const ProviderEntry& provider : listProviders()) {
            Json::Value entry(Json::objectValue);
            entry["provider"] = provider.name;
            result.append(entry);
        }
        if (result.empty())
            throw std::runtime_error("Nehuma CSP encontrada");
    } catch (const std::exception& e) {
        errorText = e.what();
        logInfo("Exception in ListCspCommand::execute - %v", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in ListCspCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
