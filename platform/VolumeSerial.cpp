#include "platform/VolumeSerial.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cctype>
#include <cstring>
#include <string>

namespace kplatform {

namespace {

std::function<std::uint32_t()>& replacement()
{
    static std::function<std::uint32_t()> reader;
    return reader;
}

// The first 8 hexadecimal digits of a UUID text ("1b4e28ba-2fa1-..." or "ABCD-1234"), or "" when it
// has fewer.
std::string leadingHexDigits(const std::string& uuid)
{
    std::string digits;
    for (const char c : uuid) {
        if (c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
        digits += c;
        if (digits.size() == 8)
            return digits;
    }
    return std::string();
}

// The serial from the UUID link of the block device that holds "/", or 0.
std::uint32_t serialFromUuidLinks(dev_t rootDevice)
{
    static const char* const folder = "/dev/disk/by-uuid";
    DIR* dir = ::opendir(folder);
    if (dir == nullptr)
        return 0;
    std::uint32_t serial = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat device{};
        const std::string link = std::string(folder) + "/" + entry->d_name;
        if (::stat(link.c_str(), &device) != 0 || !S_ISBLK(device.st_mode) || device.st_rdev != rootDevice)
            continue;
        const std::string digits = leadingHexDigits(entry->d_name);
        if (!digits.empty()) {
            serial = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
            break;
        }
    }
    ::closedir(dir);
    return serial;
}

std::uint32_t readRealVolumeSerial()
{
    struct stat root{};
    if (::stat("/", &root) == 0) {
        if (const std::uint32_t serial = serialFromUuidLinks(root.st_dev))
            return serial;
    }
    struct statfs fs{};
    if (::statfs("/", &fs) != 0)
        return 0;
    // The id as a little-endian 64-bit number: its low half is the first word.
    std::uint32_t words[2] = {0, 0};
    static_assert(sizeof fs.f_fsid == sizeof words, "two 32-bit words");
    std::memcpy(words, &fs.f_fsid, sizeof words);
    return words[0];
}

} // namespace

std::uint32_t readVolumeSerial()
{
    if (replacement())
        return replacement()();
    return readRealVolumeSerial();
}

void setVolumeSerialReader(std::function<std::uint32_t()> reader)
{
    replacement() = std::move(reader);
}

} // namespace kplatform
