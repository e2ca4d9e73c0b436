/*
 * Keeps one hive as a std::map from folded key path to a Key holding the path's first spelling and
 * its string values in stored order. load reads the hive's file, parse walks it section by
 * section, and addMachineValues then fills gaps. Every lookup folds its path first, so letter case
 * and doubled or trailing backslashes do not matter. The map's order of folded paths lets exists
 * and subkeys reach descendants by prefix with lower_bound.
 */
#include "platform/RegistryHive.h"

#include "platform/Folders.h"
#include "platform/RegistryDefaults.h"
#include "platform/WinReg.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace kplatform {

std::string registryFolder()
{
    return settingsFolder() + "/registry";
}

namespace registry {
namespace {

char upper(char c)
{
    // Only ASCII letters change; bytes of multibyte UTF-8 characters fall outside the range and
    // pass through.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string folded(std::string text)
{
    for (char& c : text)
        c = upper(c);
    return text;
}

// The non-empty pieces of a path, spelt as given.
std::vector<std::string> pieces(const std::string& path)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = path.find('\\', start);
        const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty())
            out.push_back(piece);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "\\") + part;
    return out;
}

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A quoted text starting at `pos`: "\\" and "\"" are escapes, any other backslash stands as it is.
// On success `pos` is just past the closing quote.
bool readQuoted(const std::string& line, std::string::size_type& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out.clear();
    for (std::string::size_type i = pos + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        // An escape consumes two characters, so \" inside gives a quote, while C:\dir keeps its
        // backslash because d is no escape.
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"'))
            ++i;
        out += line[i];
    }
    return false;
}

// `"name"="text"` or `@="text"`; false for any other form.
bool parseValueLine(const std::string& line, std::string& name, std::string& text)
{
    std::string::size_type pos = 0;
    if (line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!readQuoted(line, pos, name)) {
        return false;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    // Only string values parse: dword: or hex: forms fail in readQuoted, and anything but blanks
    // after the closing quote refuses the line.
    return readQuoted(line, pos, text) && trimmed(line.substr(pos)).empty();
}

// The section's key path relative to the hive; false for a deletion section or another hive's key.
bool sectionPath(const std::string& section, Hive hive, std::string& path)
{
    // A leading minus marks a deletion section; it is not applied, and its value lines are
    // skipped.
    if (!section.empty() && section[0] == '-')
        return false;
    const std::vector<std::string> parts = pieces(section);
    // A first piece starting with HKEY_ in any case names a hive, and another hive's section is
    // dropped. For this hive, [HKEY_CURRENT_USER\Software\X] becomes Software\X, and a section
    // without the prefix is taken as relative to this hive.
    if (!parts.empty() && folded(parts[0]).compare(0, 5, "HKEY_") == 0) {
        if (!sameName(parts[0], hiveName(hive)))
            return false;
        path = joined(std::vector<std::string>(parts.begin() + 1, parts.end()));
        return true;
    }
    path = joined(parts);
    return true;
}

} // namespace

const char* hiveName(Hive hive)
{
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool sameName(const std::string& a, const std::string& b)
{
    return folded(a) == folded(b);
}

std::string foldedPath(const std::string& path)
{
    return folded(joined(pieces(path)));
}

std::string joinPath(const std::string& parent, const std::string& child)
{
    return joined(pieces(parent + "\\" + child));
}

HiveContents HiveContents::parse(const std::string& text, Hive hive)
{
    HiveContents contents;
    // A UTF-8 byte order mark at the start is skipped.
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    bool inKey = false;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        // Trimming also removes the carriage return that getline leaves on CRLF lines.
        line = trimmed(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            // A refused section turns inKey off, so its value lines are dropped until the next
            // accepted section; lines before any section are dropped likewise.
            inKey = sectionPath(line.substr(1, line.size() - 2), hive, current);
            if (inKey)
                contents.addKey(current);
            continue;
        }
        std::string name;
        std::string value;
        // A name repeated in one key overwrites through setValue, so the last text wins while the
        // first spelling and position stay.
        if (inKey && (line[0] == '"' || line[0] == '@') && parseValueLine(line, name, value))
            contents.setValue(current, name, value);
    }
    return contents;
}

HiveContents HiveContents::load(Hive hive)
{
    const std::string file = registryFolder() + "/" + hiveName(hive);
    std::string text;
    struct stat st;
    // When stat fails for any reason the text stays empty, and the hive holds only the machine's
    // values.
    if (::stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error("not a file: " + file);
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw std::runtime_error("cannot read " + file);
    }
    HiveContents contents = parse(text, hive);
    addMachineValues(hive, contents);
    return contents;
}

bool HiveContents::exists(const std::string& path) const
{
    const std::string key = foldedPath(path);
    if (key.empty() || keys_.count(key))
        return true;
    // Descendants sort right after the key plus a backslash. With stored keys AB and A\B,
    // exists(A) lands on A\B, because B sorts before the backslash and so AB comes earlier.
    const auto below = keys_.lower_bound(key + "\\");
    return below != keys_.end() && below->first.compare(0, key.size() + 1, key + "\\") == 0;
}

std::vector<std::string> HiveContents::subkeys(const std::string& path) const
{
    const std::string key = foldedPath(path);
    // The piece at index depth of a descendant's path names the direct subkey. For key A with only
    // A\B\C stored, depth is 1 and B is listed, though A\B was never added.
    const std::size_t depth = pieces(key).size();
    const std::string prefix = key.empty() ? std::string() : key + "\\";
    std::map<std::string, std::string> names;   // folded name -> as first stored
    for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        // The stored path keeps the first spelling; emplace keeps the first one seen per folded
        // name, and the map orders the result.
        const std::vector<std::string> parts = pieces(it->second.path);
        if (parts.size() > depth)
            names.emplace(folded(parts[depth]), parts[depth]);
    }
    std::vector<std::string> out;
    for (const auto& entry : names)
        out.push_back(entry.second);
    return out;
}

std::vector<std::pair<std::string, std::string>> HiveContents::values(const std::string& path) const
{
    const auto found = keys_.find(foldedPath(path));
    return found == keys_.end() ? std::vector<std::pair<std::string, std::string>>() : found->second.values;
}

const std::string* HiveContents::value(const std::string& path, const std::string& name) const
{
    const auto found = keys_.find(foldedPath(path));
    if (found == keys_.end())
        return nullptr;
    for (const auto& entry : found->second.values) {
        // Names compare without case; the empty name matches the default value written by @=.
        if (sameName(entry.first, name))
            return &entry.second;
    }
    return nullptr;
}

void HiveContents::addKey(const std::string& path)
{
    const std::string key = foldedPath(path);
    // An existing key keeps its first spelling, and the root is never stored as a key.
    if (!key.empty() && !keys_.count(key))
        keys_[key].path = joined(pieces(path));
}

void HiveContents::setValue(const std::string& path, const std::string& name, const std::string& text)
{
    addKey(path);
    // For the root path addKey stored nothing, so this creates the entry under the empty folded
    // path that holds the root's values.
    auto& values = keys_[foldedPath(path)].values;
    for (auto& entry : values) {
        if (sameName(entry.first, name)) {
            entry.second = text;
            return;
        }
    }
    values.emplace_back(name, text);
}

} // namespace registry
} // namespace kplatform
