/*
 * Drives the host binary with `listCertificates` requests and builds the answers the tests expect,
 * from what the openssl command-line tool prints about each certificate. `hostAnswer` runs the
 * host and returns its raw framed output, and `parsedAnswer` skips the four bytes before the JSON
 * and parses the rest. `framedAnswer` frames a compact expected object the same way, so the two
 * compare byte for byte. `opensslView` runs `openssl x509` several times on a PEM copy and caches
 * the result per SHA-1. `expectedObject` turns a view, chain names and holder data into the object
 * the listing should hold.
 */
#include "tests/listing/ListingSupport.h"

#include "tests/host/HostRun.h"
#include "tests/support/JsonAnswer.h"

#include <json/reader.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <map>
#include <memory>
#include <sstream>

namespace listing_test {

using orvalis_test::runShell;

std::string hostAnswer(const std::string& request)
{
    const auto result = host_test::runHost(ORVALIS_HOST_BIN, {"chrome-extension://orvaliserextensionid/"},
                                           host_test::frame(request));
    // A nonzero exit is recorded as a failure, but the output is still returned, so the caller's
    // comparison reports as well.
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

Json::Value parsedAnswer(const std::string& answerBytes)
{
    Json::Value value;
    // Fewer than four bytes cannot hold the prefix, so a null value is returned after the failure
    // is recorded.
    if (answerBytes.size() < 4) {
        ADD_FAILURE() << "no answer";
        return value;
    }
    Json::CharReaderBuilder builder;
    std::istringstream in(answerBytes.substr(4));
    std::string errors;
    if (!Json::parseFromStream(builder, in, &value, &errors))
        ADD_FAILURE() << "answer is not JSON: " << errors << answerBytes;
    return value;
}

std::string framedAnswer(const Json::Value& answer)
{
    // The trailing newline matches what the host writes after its JSON, as the literal
    // `{"result":null}\n` in the tests shows.
    return host_test::frame(orvalis_test::compact(answer) + "\n");
}

std::string listRequest(const std::string& kind, const std::string& provider, bool withKind)
{
    Json::Value request(Json::objectValue);
    request["action"] = "listCertificates";
    // With `withKind` false the "repository" member is left out entirely, which is a different
    // request from sending it as an empty string.
    if (withKind)
        request["repository"] = kind;
    if (!provider.empty())
        request["provider"] = provider;
    return orvalis_test::compact(request);
}

namespace {

std::string opensslOut(const std::string& file, const std::string& options)
{
    const auto r = runShell("openssl x509 -in '" + file + "' -noout " + options);
    EXPECT_EQ(0, r.exitCode) << options << ": " << r.err;
    return r.out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    // Strips spaces and tabs at both ends, so "  SSP \t" gives "SSP", and an all-blank input gives
    // an empty string.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "commonName", "organizationalUnitName" and "organizationName" of openssl's multiline name output.
std::map<std::string, std::string> nameFields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : lines(text)) {
        const std::size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        // Only the first line for a key is kept, so a name with two organizationalUnitName entries
        // reports the first.
        if (!fields.count(key))
            fields[key] = line.substr(equals + 3);
    }
    return fields;
}

std::string displayName(const std::map<std::string, std::string>& fields)
{
    // The order is the fallback: commonName, else organizationalUnitName, else organizationName,
    // else an empty string.
    for (const char* key : {"commonName", "organizationalUnitName", "organizationName"})
        if (fields.count(key))
            return fields.at(key);
    return std::string();
}

std::string afterEquals(const std::string& text)
{
    const std::size_t equals = text.find('=');
    // Takes the first line after the first '=' and trims it, so "serial=0100" gives "0100".
    return equals == std::string::npos ? std::string() : trimmed(lines(text.substr(equals + 1)).at(0));
}

// "2026-12-12 08:19:46Z" -> "12/12/2026 08:19:46"
std::string listingTime(const std::string& iso)
{
    if (iso.size() < 19)
        return "bad time " + iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " + iso.substr(11, 8);
}

std::string decimalOf(const std::string& hex)
{
    BIGNUM* number = nullptr;
    // Hex "0100" becomes "256", the serial the personal-store test checks.
    if (!BN_hex2bn(&number, hex.c_str()))
        return "bad serial " + hex;
    char* decimal = BN_bn2dec(number);
    std::string out(decimal);
    OPENSSL_free(decimal);
    BN_free(number);
    return out;
}

std::vector<std::string> splitList(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    // "Digital Signature, Non Repudiation" gives two trimmed names, and empty items between commas
    // are dropped.
    for (std::string item; std::getline(in, item, ',');)
        if (!trimmed(item).empty())
            out.push_back(trimmed(item));
    return out;
}

// openssl's key-usage names, written as the listing writes them.
std::string listingUsageName(const std::string& name)
{
    static const std::map<std::string, std::string> renamed = {
        {"Non Repudiation", "Non-Repudiation"}, {"Certificate Sign", "Key Cert Sign"}, {"CRL Sign", "Key CRL Sign"},
        {"Encipher Only", "Key Encipher Only"}, {"Decipher Only", "Key Decipher Only"}};
    const auto found = renamed.find(name);
    // Names missing from the table pass through unchanged.
    return found == renamed.end() ? name : found->second;
}

} // namespace

OpensslView opensslView(const orvalis_test::TestCert& certificate, const std::string& folder)
{
    // Certificates live as long as the process: each is read by the tool once.
    static std::map<std::string, OpensslView> seen;
    // On a cache hit `folder` is ignored, so the PEM file is written only on the first call for a
    // certificate.
    const auto known = seen.find(certificate.sha1Hex());
    if (known != seen.end())
        return known->second;
    const std::string file = folder + "/openssl-view.pem";
    orvalis_test::writeFile(file, certificate.pem());
    OpensslView view;
    const char* const nameOptions = "-nameopt multiline,utf8,-esc_msb";
    view.commonName = nameFields(opensslOut(file, std::string("-subject ") + nameOptions))["commonName"];
    view.issuerName = displayName(nameFields(opensslOut(file, std::string("-issuer ") + nameOptions)));

    std::string fingerprint = afterEquals(opensslOut(file, "-fingerprint -sha1"));
    for (char& c : fingerprint)
        c = c == ':' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    view.fingerprint = fingerprint;
    view.serialDecimal = decimalOf(afterEquals(opensslOut(file, "-serial")));
    // `-dateopt iso_8601` prints the "2026-12-12 08:19:46Z" form that `listingTime` slices by
    // position.
    view.notBefore = listingTime(afterEquals(opensslOut(file, "-dateopt iso_8601 -startdate")));
    view.notAfter = listingTime(afterEquals(opensslOut(file, "-dateopt iso_8601 -enddate")));
    // The first e-mail of the subject alternative names, else the subject's emailAddress.
    for (const std::string& line : lines(opensslOut(file, "-ext subjectAltName 2>/dev/null"))) {
        for (const std::string& name : splitList(line)) {
            // Only the first e-mail across all lines is kept.
            if (view.email.empty() && name.rfind("email:", 0) == 0)
                view.email = name.substr(6);
        }
    }
    if (view.email.empty())
        view.email = nameFields(opensslOut(file, std::string("-subject ") + nameOptions))["emailAddress"];

    const auto extensionLines = lines(opensslOut(file, "-ext keyUsage,extendedKeyUsage 2>/dev/null"));
    for (const char* header : {"X509v3 Key Usage", "X509v3 Extended Key Usage"}) {
        // The names sit on the line after the header, hence `i + 1`. Key usages come before
        // extended key usages in the vector.
        for (std::size_t i = 0; i + 1 < extensionLines.size(); ++i) {
            if (extensionLines[i].rfind(header + std::string(":"), 0) != 0)
                continue;
            for (const std::string& name : splitList(extensionLines[i + 1]))
                view.keyUsage.push_back(listingUsageName(name));
        }
    }
    seen[certificate.sha1Hex()] = view;
    return view;
}

Json::Value expectedObject(const OpensslView& view, const std::vector<std::string>& chain, const Holder& holder,
                           int certificateType)
{
    Json::Value object(Json::objectValue);
    object["issuedTo"] = view.commonName;
    object["Alias"] = view.commonName;
    object["issuedBy"] = view.issuerName;
    object["EmitidoPor"] = view.issuerName;
    object["fingerprint"] = view.fingerprint;
    object["serialNumber"] = view.serialDecimal;
    // The first ten characters of "12/12/2026 08:19:46" give the date alone.
    object["validFrom"] = view.notBefore.substr(0, 10);
    object["validUntil"] = view.notAfter.substr(0, 10);
    object["ValidoDe"] = view.notBefore;
    object["ValidoAte"] = view.notAfter;
    for (const std::string& usage : view.keyUsage)
        object["Keyusage"].append(usage);
    for (const std::string& name : chain)
        object["Chain"].append(name);
    object["Email"] = view.email;
    // A holder kind of 0 means no holder data, so "IsICP" is false and the empty default strings
    // fill the holder fields.
    object["IsICP"] = holder.kind != 0;
    object["TipoCertificado"] = holder.kind;
    object["DataNascimento"] = holder.birthDate;
    object["CPF"] = holder.cpf;
    object["PIS"] = holder.pis;
    object["RG"] = holder.rg;
    object["OrgaoExpedidor"] = holder.issuingBody;
    object["UF"] = holder.state;
    object["OIDDiretiva"] = certificateType;
    return object;
}

} // namespace listing_test
