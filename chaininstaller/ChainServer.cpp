#include "chaininstaller/ChainServer.h"

#include "host/base/TextConversion.h"
#include "platform/Folders.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

#ifndef ORVALIS_CHAIN_SERVER
#define ORVALIS_CHAIN_SERVER "localhost"
#endif

namespace kestro {
namespace detection {
namespace {

const wchar_t kChainPath[] = L"/PelvaFiles/certificados/";

// Letters, digits, "-" and "." (a host name or an IPv4 address), then ":" and 1 to 5 digits.
bool validServer(const std::string& server)
{
    const auto colon = server.find(':');
    const std::string host = server.substr(0, colon);
    if (host.empty())
        return false;
    for (unsigned char c : host) {
        if (!std::isalnum(c) && c != '-' && c != '.')
            return false;
    }
    if (colon == std::string::npos)
        return true;
    const std::string port = server.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    for (unsigned char c : port) {
        if (!std::isdigit(c))
            return false;
    }
    return std::stoul(port) <= 65535;
}

bool unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string chainServerSetting()
{
    std::ifstream in(kplatform::settingsFolder() + "/chain-installer");
    std::string server = ORVALIS_CHAIN_SERVER;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, 7, "server=") == 0)
            server = line.substr(7);
    }
    return server;
}

std::wstring chainBaseUrl()
{
    const std::string server = chainServerSetting();
    if (!validServer(server))
        throw std::runtime_error("Invalid chain server: " + server);
    return L"https://" + OrvalisLibrary::wideStringConverter.from_bytes(server) + kChainPath;
}

std::wstring chainIndexUrl()
{
    return chainBaseUrl() + L"Chains.xml";
}

std::string encodeChainFileName(const std::string& fileName)
{
    const auto refuse = [&] { return std::runtime_error("Invalid chain file name: " + fileName); };
    try {
        OrvalisLibrary::wideStringConverter.from_bytes(fileName);
    } catch (const std::range_error&) {
        throw refuse();
    }
    if (fileName.empty() || fileName[0] == '/')
        throw refuse();
    std::string encoded;
    std::string::size_type segmentStart = 0;
    for (std::string::size_type i = 0; i <= fileName.size(); ++i) {
        if (i == fileName.size() || fileName[i] == '/') {
            if (fileName.compare(segmentStart, i - segmentStart, "..") == 0 && i - segmentStart == 2)
                throw refuse();
            segmentStart = i + 1;
        }
        if (i == fileName.size())
            break;
        const unsigned char c = static_cast<unsigned char>(fileName[i]);
        if (c < 0x20 || c == 0x7f || c == '\\')
            throw refuse();
        if (unreserved(c) || c == '/') {
            encoded += char(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::wstring chainFileUrl(const std::string& fileName)
{
    return chainBaseUrl() + OrvalisLibrary::wideStringConverter.from_bytes(encodeChainFileName(fileName));
}

} // namespace detection
} // namespace kestro
