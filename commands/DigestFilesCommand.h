#pragma once
// "digestFiles": the SHA-1 or SHA-256 digest of each file of a list, in Base64.
#include "commands/KeptFolders.h"
#include "host/Command.h"

#include <json/value.h>

#include <optional>
#include <string>

namespace OrvalisLibrary {

class Receiver;

class DigestFilesCommand : public Command {
public:
    explicit DigestFilesCommand(Receiver* receiver);
    // Answers {"result":[{"file":..., "hash":...}, ...]} in the order of "files"; an empty or missing
    // list is code 5, an unknown "hash" code 9.
    std::string execute(const Message& request) override;

    // Fills {"file": the path as found ("" when missing), "hash": Base64 digest or "not exist"}. Only
    // regular files are read; a folder, FIFO, device or read error gives "not exist". A file in the
    // host's own folders (KeptFolders.h) answers as a missing one. Throws
    // ParamExceptionJsonFormat (code 9) for a digest name the factory does not know. Called by several
    // threads at once for one request (execute checks the digest name first).
    virtual void digestFile(const std::string& path, const std::string& digestName, Json::Value& result);

    static constexpr std::size_t kBlockSize = 1048576;
    // Threads beside the request's own, one for every kFilesPerThread files; each takes kFilesPerRun at a time.
    static constexpr std::size_t kExtraThreads = 3;
    static constexpr std::size_t kFilesPerThread = 64;
    static constexpr std::size_t kFilesPerRun = 16;

private:
    Receiver* receiver;
    std::optional<KeptFolders> kept;  // taken once per request
};

} // namespace OrvalisLibrary
