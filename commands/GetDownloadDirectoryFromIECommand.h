#pragma once
// "getDownload": the folder into which the user's downloads go.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class getDownloadDirectoryFromIECommand : public Command {
public:
    explicit getDownloadDirectoryFromIECommand(Receiver* receiver);
    // Answers {"result": the registry's "Default Download Directory" exactly as stored}, else (the
    // value unreadable or longer than 511 bytes) the documents folder; {"error": text} on failure.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
