// dna through the built host: our getmac against /sys/class/net, a table of getmac outputs from stand-in
// scripts, fingerprints checked with md5sum, the volume serial checked against findmnt and stat.
#include "commands/DnaCommand.h"
#include "platform/VolumeSerial.h"
#include "tests/fingerprint/HostCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using fingerprint_test::HostCopy;
using orvalis_test::runShell;

const std::string kMissingDrive = " Trasação dna - Parâmetro(driverLetter) é obrigatório";

// Strips only trailing newlines and spaces, which shell output ends with; leading characters are
// kept.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Drops leading zeros the way formatVolumeSerial writes serials, e.g. "00ab12cd" becomes "ab12cd";
// an all-zero string becomes "0", not an empty one.
std::string withoutLeadingZeros(std::string hex)
{
    const auto first = hex.find_first_not_of('0');
    return first == std::string::npos ? "0" : hex.substr(first);
}

// The serial as outside tools see it: the first 4 bytes of the root file system's UUID where the
// system links it, else the first word of the file-system id (stat prints the id's two words high first).
std::string outsideSerial()
{
    EXPECT_TRUE(orvalis_test::installed("findmnt", "util-linux"));
    const std::string uuid = trimmed(runShell("findmnt -no UUID /").out);
    // The UUID counts only when its /dev/disk/by-uuid link exists; otherwise the file-system id
    // below is used.
    if (!uuid.empty() && orvalis_test::pathExists("/dev/disk/by-uuid/" + uuid)) {
        // Takes the first 8 hex digits with the hyphens skipped, lower-cased: "0A1B2C3D-…" gives
        // "0a1b2c3d".
        std::string hex;
        for (const char c : uuid)
            if (c != '-' && hex.size() < 8)
                hex += char(std::tolower(static_cast<unsigned char>(c)));
        return withoutLeadingZeros(hex);
    }
    std::string id = trimmed(runShell("stat -f -c %i /").out);
    EXPECT_FALSE(id.empty());
    // Pads the printed id to 16 digits so that its first 8 are always the high word:
    // "1a2b3c4d5e6f" becomes "00001a2b3c4d5e6f", giving "00001a2b" and then "1a2b".
    id.insert(0, 16 - std::min<std::size_t>(16, id.size()), '0');
    return withoutLeadingZeros(id.substr(0, 8));
}

std::string md5sum(const std::string& text)
{
    // printf %s feeds exactly the text with no trailing newline; md5sum's first 32 characters are
    // the hex digest.
    const auto run = runShell("printf %s '" + text + "' | md5sum");
    EXPECT_EQ(run.exitCode, 0);
    return run.out.substr(0, 32);
}

// nullptr leaves "driverLetter" out altogether, while "" sends it empty;
// ParameterAndProgramFailures expects the same error for both.
Json::Value dnaRequest(const char* drive = "C")
{
    Json::Value request;
    request["action"] = "dna";
    if (drive)
        request["driverLetter"] = drive;
    return request;
}

Json::Value expectedResult(const std::vector<std::string>& macs)
{
    Json::Value answer;
    // With no adapters the expected result is JSON null, not an empty array.
    if (macs.empty()) {
        answer["result"] = Json::Value();
        return answer;
    }
    const std::string serial = outsideSerial();
    for (const std::string& mac : macs) {
        Json::Value entry;
        entry["mac"] = mac;
        // Each fingerprint is the MD5 of the serial followed directly by the MAC: serial "ab12"
        // and MAC "001a2b3c4d5e" hash "ab12001a2b3c4d5e".
        entry["dna"] = md5sum(serial + mac);
        answer["result"].append(entry);
    }
    return answer;
}

// The Ethernet adapters with a device behind them, in interface-index order, as 12 lower-case digits.
std::vector<std::string> systemMacs()
{
    // Type 1 is the Linux Ethernet hardware type, and the device link leaves out virtual
    // interfaces; sorting numerically on ifindex gives interface order before the index column and
    // colons are cut away.
    const auto listed = runShell(
        "for i in /sys/class/net/*; do [ \"$(cat $i/type)\" = 1 ] && [ -e $i/device ] && "
        "echo \"$(cat $i/ifindex) $(cat $i/address)\"; done | sort -n | cut -d' ' -f2 | tr -d :");
    EXPECT_EQ(listed.exitCode, 0);
    std::vector<std::string> macs;
    std::string line;
    std::istringstream in(listed.out);
    while (std::getline(in, line))
        if (!line.empty())
            macs.push_back(line);
    return macs;
}

class DnaTest : public orvalis_test::TempEnvTest {};

TEST_F(DnaTest, OurGetmacListsTheSystemsEthernetAdaptersWithTheirFingerprints)
{
    HostCopy host(env.path("host"));
    // The built getmac goes beside the host copy, where the host looks for it.
    host.place(GETMAC_BIN, "getmac");
    const Json::Value expected = expectedResult(systemMacs());
    EXPECT_EQ(host.run(dnaRequest("C")), expected);
    // The letter does not choose the drive, and the machine answers the same each time.
    EXPECT_EQ(host.run(dnaRequest("D")), expected);
}

TEST_F(DnaTest, GetmacPrintsCsvWithCrLfAndHonoursItsOptions)
{
    const auto plain = runShell("'" GETMAC_BIN "' /FO CSV /NH");
    const auto header = runShell("'" GETMAC_BIN "' /fo csv");
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(header.exitCode, 0);
    // The option letters differ in case between the two runs, and the header run must print one
    // extra header line before the same rows.
    EXPECT_EQ(header.out, "\"Physical Address\",\"Transport Name\"\r\n" + plain.out);
    for (const std::string& mac : systemMacs()) {
        std::string shown;
        // Rebuilds getmac's spelling of each address: "001a2b3c4d5e" becomes "00-1A-2B-3C-4D-5E".
        for (std::size_t i = 0; i < mac.size(); i += 2)
            shown += (i ? "-" : "") + mac.substr(i, 2);
        std::transform(shown.begin(), shown.end(), shown.begin(), ::toupper);
        EXPECT_NE(plain.out.find("\"" + shown + "\","), std::string::npos) << shown << "\n" << plain.out;
    }
    // An option the built getmac does not take must end with a non-zero exit code.
    EXPECT_NE(runShell("'" GETMAC_BIN "' /V").exitCode, 0);
}

TEST_F(DnaTest, GetmacOutputsAreReadWithTheirQuotingAndLineEnds)
{
    struct Case {
        const char* name;
        std::string printed;  // what the stand-in getmac prints
        std::vector<std::string> macs;
    };
    const Case cases[] = {
        {"upper case, hyphens, rows without an address",
         "\"00-1A-2B-3C-4D-5E\",\"\\\\Device\\\\Tcpip_{1}\"\r\n\"N/A\",\"Hardware not present\"\r\n"
         "\"AA-BB-CC-DD-EE-FF\",\"Media disconnected\"\r\n",
         {"001a2b3c4d5e", "aabbccddeeff"}},
        {"doubled quotes inside a column",
         "\"00-11-22-33-44-55\",\"a \"\"quoted\"\" name\"\r\n\"66-77-88-99-AA-BB\",\"x\"",
         {"001122334455", "66778899aabb"}},
        {"line feeds only", "\"00-11-22-33-44-55\",\"x\"\n\"66-77-88-99-aa-bb\",\"y\"\n",
         {"001122334455", "66778899aabb"}},
        {"an unquoted first column", "00-11-22-33-44-55,\"x\"\r\n", {"001122334455"}},
        {"not an address", "\"00-11-22-33-44\",\"x\"\r\n\"00-11-22-33-44-55-66\",\"y\"\r\n\"GG-11-22-33-44-55\",\"z\"", {}},
        {"blanks around an address are kept, other white space is not an address",
         "\" 00-11-22-33-44-55  \",\"x\"\r\n\"\t66-77-88-99-AA-BB\",\"y\"\r\n\"00-11-22 -33-44-55\",\"z\"\r\n",
         {" 001122334455  "}},
        {"only rows without an address", "\"N/A\",\"Hardware not present\"\r\n\"N/A\",\"Disabled\"\r\n", {}},
        {"nothing printed", "", {}},
        {"text after a closing quotation mark", "\"00-11-22-33-44-55\"x,\"y\"\r\n", {}},
    };
    HostCopy host(env.path("host"));
    for (const Case& c : cases) {
        orvalis_test::writeFile(env.path("printed"), c.printed);
        host.placeScript("getmac", "[ \"$*\" = '/FO CSV /nh' ] || exit 3\ncat '" + env.path("printed") + "'\n");
        EXPECT_EQ(host.run(dnaRequest()), expectedResult(c.macs)) << c.name;
    }
}

TEST_F(DnaTest, ParameterAndProgramFailures)
{
    HostCopy host(env.path("host"));
    Json::Value missing;
    missing["error"] = kMissingDrive;
    // Checked before any program runs: no getmac is needed for these.
    EXPECT_EQ(host.run(dnaRequest(nullptr)), missing);
    // An empty letter is treated the same as a missing one.
    EXPECT_EQ(host.run(dnaRequest("")), missing);

    Json::Value failed;
    failed["error"] = "error";
    // With no getmac beside the host, the answer is the bare "error".
    EXPECT_EQ(host.run(dnaRequest()), failed) << "no getmac beside the host";
    host.placeScript("getmac", "exit 0\n");
    // Mode 644 takes away the execute bit, so the script exists but cannot be run.
    EXPECT_EQ(runShell("chmod 644 '" + host.folder() + "/getmac'").exitCode, 0);
    EXPECT_EQ(host.run(dnaRequest()), failed) << "a getmac that cannot be run";
}

TEST(VolumeSerialTest, SerialsAreWrittenAsUnsigned32BitHexadecimal)
{
    // 0x80000000 checks that the top bit is written unsigned; 0x0abc0000 and 1 check that leading
    // zeros are dropped but inner and trailing ones are kept.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x80000000u, "80000000"}, {0xdeadbeefu, "deadbeef"}, {0x1234u, "1234"}, {0x0abc0000u, "abc0000"}, {1u, "1"}};
    for (const auto& c : cases)
        EXPECT_EQ(OrvalisLibrary::formatVolumeSerial(c.first), c.second);
}

TEST(VolumeSerialTest, ASerialOfZeroIsNoSerial)
{
    OrvalisLibrary::DnaCommand command(nullptr);
    // A reader that returns 0 makes getVolumeSerialNumber fail instead of reporting a serial of
    // "0".
    kplatform::setVolumeSerialReader([] { return 0u; });
    EXPECT_FALSE(command.getVolumeSerialNumber("C"));
    kplatform::setVolumeSerialReader([] { return 0xfedcba98u; });
    EXPECT_TRUE(command.getVolumeSerialNumber("C"));
    EXPECT_EQ(command.getVolumeSerial(), "fedcba98");
    // nullptr restores the system reader, whose answer must match what findmnt or stat show; it is
    // reset last so that later tests see the real reader.
    kplatform::setVolumeSerialReader(nullptr);
    EXPECT_TRUE(command.getVolumeSerialNumber("C"));
    EXPECT_EQ(command.getVolumeSerial(), outsideSerial());
}

} // namespace
