#pragma once
// "listCsp": which of the cryptographic providers the page asks about are installed here.
#include "host/Command.h"

#include <string>
#include <vector>

namespace OrvalisLibrary {

class Receiver;

class ListCspCommand : public Command {
public:
    // A registered provider: its name and the file name of its library ("" when unreadable).
    struct ProviderEntry {
        std::string name;
        std::string imageFile;
    };

    explicit ListCspCommand(Receiver* receiver);
    // "csps": provider names separated by ";" (none: every provider). Answers
    // {"result":[{"provider": name}, ...]} in registry order, or {"error":"Nehuma CSP encontrada"}.
    std::string execute(const Message& request) override;

    // The registered providers that `cspFilter` selects: a provider is kept when one of the filter's
    // pieces contains its name. Empty when the provider key cannot be opened.
    virtual std::vector<ProviderEntry> listProviders();

private:
    Receiver* receiver;
    std::string cspFilter;   // the current request's "csps"
};

} // namespace OrvalisLibrary
