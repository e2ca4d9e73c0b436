#pragma once
// "dna": a fingerprint of the machine for every network adapter, the MD5 of the system volume's serial
// number followed by the adapter's MAC address.
#include "host/Command.h"

#include <string>
#include <vector>

namespace OrvalisLibrary {

class Receiver;

class DnaCommand : public Command {
public:
    explicit DnaCommand(Receiver* receiver);
    // {"result": [{"mac", "dna"}, ...]} in getmac's order, {"result": null} when getmac lists no MAC
    // address; {"error": the parameter message} without "driverLetter"; {"error": "error"} otherwise.
    std::string execute(const Message& request) override;
    // Fills the volume serial of the system drive (whatever the letter); false when there is none.
    virtual bool getVolumeSerialNumber(const std::string& driveLetter);

    const std::string& getVolumeSerial() const { return volumeSerial; }
    const std::vector<std::string>& getMacAddresses() const { return macAddresses; }
    // The getmac output parser: keeps the first column of each row that is a MAC address.
    void parseGetmacOutput(const std::string& output);

private:
    Receiver* receiver;
    std::string volumeSerial;               // lower-case hexadecimal, no leading zeros
    std::vector<std::string> macAddresses;  // 12 lower-case hexadecimal digits each
};

// The serial as lower-case hexadecimal of the unsigned 32-bit number, without leading zeros.
std::string formatVolumeSerial(std::uint32_t serial);

// The MD5 of the serial text followed by the MAC text, as 32 lower-case hexadecimal digits.
std::string computeDna(const std::string& volumeSerial, const std::string& mac);

} // namespace OrvalisLibrary
