#pragma once
// The dialog library's process-wide state: the policy switch, the fingerprint and serial number of the
// key-vault check, the prompt texts and the four text buffers. One caller thread, no locking.
#include "promptui/SecretText.h"

#include <string>

namespace OrvalisDll {

struct LibraryState {
    bool passwordPolicy = false;
    std::string fingerprint;
    std::string serialNumber;
    std::string prompt = "Entre com a Senha:";
    std::string confirmationPrompt = "Confirme a Senha:";
    SecretBuffer pin;
    SecretBuffer confirmation;
    SecretBuffer filePath;
    SecretBuffer filePassword;

    // Zeroes the PIN, confirmation, file path and file password buffers.
    void clearBuffers();
};

LibraryState& libraryState();

} // namespace OrvalisDll
