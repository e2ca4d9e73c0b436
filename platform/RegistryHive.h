#pragma once
// The contents of one registry hive as the registry calls see them: the hive's file, parsed, with
// the values that this machine supplies where the file has none.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kplatform {
namespace registry {

enum class Hive { CurrentUser, LocalMachine };

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* hiveName(Hive hive);

// Key paths are compared in this form: pieces between "\" (empty pieces dropped), ASCII letters in
// upper case (so names sort as the registry sorts them), joined by "\".
std::string foldedPath(const std::string& path);
// Key and value names compare without case (ASCII letters).
bool sameName(const std::string& a, const std::string& b);
std::string joinPath(const std::string& parent, const std::string& child);

class HiveContents {
public:
    // Reads the hive's file (a missing file is an empty hive) and adds the machine's values.
    // Throws std::runtime_error when the file exists but cannot be read.
    static HiveContents load(Hive hive);

    // Parses the text of a hive file.
    static HiveContents parse(const std::string& text, Hive hive);

    // Whether the key, or a key below it, is stored (the hive's root always exists).
    bool exists(const std::string& path) const;
    // The names of the key's direct subkeys, spelt as first stored, in case-insensitive order.
    std::vector<std::string> subkeys(const std::string& path) const;
    // The key's values (name, text) in the order first stored.
    std::vector<std::pair<std::string, std::string>> values(const std::string& path) const;
    // The value, or null when the key or value is missing ("" names the default value).
    const std::string* value(const std::string& path, const std::string& name) const;

    // Creates the key when missing and sets the value.
    void setValue(const std::string& path, const std::string& name, const std::string& text);
    // Creates the key when missing.
    void addKey(const std::string& path);

private:
    struct Key {
        std::string path;                                          // as first stored
        std::vector<std::pair<std::string, std::string>> values;   // names as first stored
    };
    std::map<std::string, Key> keys_;   // by folded path
};

} // namespace registry
} // namespace kplatform
