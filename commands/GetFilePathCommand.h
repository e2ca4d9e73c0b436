#pragma once
// "getFilePath": lets the user pick one or several files and answers their folder and paths.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class GetFilePathCommand : public Command {
public:
    explicit GetFilePathCommand(Receiver* receiver);
    // {"result": {"path": folder + "/", "files": [folder + name, ...]}}; "multiple" exactly "true" picks
    // several files. {"error": "Operação cancelada."} when the user picks nothing.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
