#pragma once
// "signFiles": stores signatures made elsewhere beside the files they sign, as they came (detached)
// or with the file's bytes placed inside them (attached).
#include "host/Command.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OrvalisLibrary {

class KeptFolders;
class Receiver;
class RequestedFile;

class SignFilesCommand : public Command {
public:
    explicit SignFilesCommand(Receiver* receiver);
    // Answers {"result":[{"file", "status", "message"}, ...]} in the order of "content", or an error
    // object for the whole action (5 empty list, 15 download, 1/3/14 attached re-encoding).
    std::string execute(const Message& request) override;

    static Json::Value addFileResult(const std::string& file, bool status, const std::string& message);

    static constexpr std::uint64_t kAttachedLimit = 1073741824;        // 1 GiB
    static constexpr std::size_t kSignatureLimit = 64u * 1024 * 1024;  // a signature file or download

private:
    struct Item;
    // One element of "content": its result object.
    Json::Value signItem(const Item& item, const std::vector<unsigned char>& downloaded, const KeptFolders& kept);
    Json::Value writeDetached(const Item& item, const std::vector<unsigned char>& signature, const KeptFolders& kept);
    Json::Value writeAttached(const Item& item, const std::vector<unsigned char>& signature,
                              const RequestedFile& file, const KeptFolders& kept);

    Receiver* receiver;
    std::string masterContent;
};

} // namespace OrvalisLibrary
