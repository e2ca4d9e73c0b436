/*
 * Computes a fingerprint for each network adapter. execute reads the system volume serial, runs
 * the getmac program from the program folder with CSV output and no header, keeps the first column
 * of each row that is a MAC address, and answers, for each address, the MD5 hex of the serial text
 * followed by the MAC. The steps pass their results through the volumeSerial and macAddresses
 * members, so getVolumeSerialNumber must succeed and parseGetmacOutput must run before the answer
 * is built.
 */
#include "commands/DnaCommand.h"

#include "Common/Headers/JsonKeys.h"
#include "Common/Headers/Log.h"
#include "commands/GetmacCsvGrammar.h"
#include "commands/ResponseSender.h"
#include "host/ConsoleCommand.h"
#include "host/KestroApplication.h"
#include "host/ParamException.h"
#include "host/ProgramFile.h"
#include "host/Receiver.h"
#include "platform/VolumeSerial.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/erase.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace OrvalisLibrary {

namespace {

// getmac is ours, shipped beside the host and run by its absolute path.
std::string getmacProgram()
{
    // An empty folder is refused rather than running /getmac from the root.
    const std::string folder = programFolder();
    if (folder.empty())
        throw std::runtime_error("program folder unknown");
    const std::string program = folder + "/getmac";
    // Checks that the file can be executed, using the process's real user and group IDs.
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("getmac cannot be run");
    return program;
}

} // namespace

std::string formatVolumeSerial(std::uint32_t serial)
{
    // Nine bytes hold at most eight hex digits of a 32-bit value plus the terminator. Example:
    // 0x0A1B2C3D gives "a1b2c3d".
    char text[9];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(serial));
    return text;
}

std::string computeDna(const std::string& volumeSerial, const std::string& mac)
{
    static const char digits[] = "0123456789abcdef";
    // The serial and the MAC are joined with no separator, and each digest byte is written high
    // nibble first; example: 0x3f gives "3f".
    const std::string digest = KestroApplication::getInstance()->md5Digest(volumeSerial + mac);
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

DnaCommand::DnaCommand(Receiver* receiver) : receiver(receiver) {}

bool DnaCommand::getVolumeSerialNumber(const std::string&)
{
    // The drive letter is ignored, and a serial of 0 counts as no serial.
    const std::uint32_t serial = kplatform::readVolumeSerial();
    if (serial == 0)
        return false;
    volumeSerial = formatVolumeSerial(serial);
    return true;
}

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Blanks, the twelve hexadecimal digits of a MAC address, blanks: nothing else.
bool isMacText(const std::string& text)
{
    // Example: "  001a2b3c4d5e " trims to twelve hex digits and passes, while thirteen digits,
    // inner blanks or an all-blank text fail.
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return false;
    const std::size_t end = text.find_last_not_of(' ') + 1;
    return end - begin == 12 && std::all_of(text.begin() + begin, text.begin() + end, isHexDigit);
}

} // namespace

void DnaCommand::parseGetmacOutput(const std::string& output)
{
    // Cleared first, so a failed parse leaves the list empty and nothing is appended to the
    // result.
    macAddresses.clear();
    std::vector<GetmacRow> rows;
    if (!parseGetmacCsv(output, rows)) {
        logInfoMessage("Erro montando lista DNA");
        return;
    }
    logInfoMessage("Loop parser");
    for (const GetmacRow& row : rows) {
        // An empty row gives empty text, which the MAC check rejects.
        std::string mac = row.empty() ? std::string() : row.front();
        logInfo("Mac Address to parse - %s", mac);
        // Dashes are removed and the text lowered before the check; example: "00-1A-2B-3C-4D-5E"
        // becomes "001a2b3c4d5e".
        boost::algorithm::erase_all(mac, "-");
        boost::algorithm::to_lower(mac);
        if (isMacText(mac)) {
            macAddresses.push_back(mac);
            logInfo("Mac Address - (%s)", mac);
        }
    }
}

std::string DnaCommand::execute(const Message& request)
{
    Json::Value answer;
    bool error = false;
    std::string errorText;
    Json::Value result;
    MessagePtr answerMessage;
    ResponseSender<Json::Value, ErrorStyle::PlainText> guard(error, answer, *this, errorText, result,
                                                             answerMessage, receiver);
    try {
        const std::string drive = request.getParam(keys::driverLetter);
        if (drive.empty())
            throw ParamException(" Trasação dna - Parâmetro(driverLetter) é obrigatório");
        // Checked before getmac runs, so no adapter output is used without a serial.
        if (!getVolumeSerialNumber(drive))
            throw std::runtime_error("no volume serial");
        // The callback fills macAddresses from getmac's output.
        runConsoleProgram({getmacProgram(), "/FO", "CSV", "/nh"},
                          [this](const std::string& output) { parseGetmacOutput(output); });
        for (const std::string& mac : macAddresses) {
            Json::Value entry(Json::objectValue);
            entry["mac"] = mac;
            entry["dna"] = computeDna(volumeSerial, mac);
            result.append(entry);
        }
    } catch (const ParamException& e) {
        errorText = e.what();
        logInfo("Exception in DnaCommand::execute - %s", errorText);
        error = true;
    } catch (...) {
        logInfoMessage("Exception in DnaCommand::execute");
        error = true;
    }
    return std::string();
}

} // namespace OrvalisLibrary
