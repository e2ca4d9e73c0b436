// getmac: lists the machine's Ethernet adapters with a device behind them, in interface-index order, as
// CSV lines ending in CR LF: "Physical Address","Transport Name". Options: /FO CSV (the only format)
// and /NH (no header line), in any case.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const std::string kNetFolder = "/sys/class/net/";

struct Adapter {
    long index = 0;
    std::string name;
    std::string mac;   // "AA-BB-CC-DD-EE-FF"
    bool up = false;
};

std::string readLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::vector<Adapter> ethernetAdapters()
{
    std::vector<Adapter> adapters;
    DIR* dir = ::opendir(kNetFolder.c_str());
    if (dir == nullptr)
        return adapters;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string folder = kNetFolder + name + "/";
        struct stat device{};
        if (readLine(folder + "type") != "1" || ::stat((folder + "device").c_str(), &device) != 0)
            continue;
        Adapter adapter;
        adapter.name = name;
        try {
            adapter.index = std::stol(readLine(folder + "ifindex"));
        } catch (const std::exception&) {
            continue;
        }
        adapter.mac = upper(readLine(folder + "address"));
        std::replace(adapter.mac.begin(), adapter.mac.end(), ':', '-');
        adapter.up = readLine(folder + "operstate") == "up";
        adapters.push_back(adapter);
    }
    ::closedir(dir);
    std::sort(adapters.begin(), adapters.end(), [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    return adapters;
}

int usage()
{
    std::cerr << "usage: getmac [/FO CSV] [/NH]\n";
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool header = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = upper(argv[i]);
        if (option == "/NH")
            header = false;
        else if (option == "/FO" && i + 1 < argc && upper(argv[i + 1]) == "CSV")
            ++i;
        else
            return usage();
    }
    std::string out;
    if (header)
        out += "\"Physical Address\",\"Transport Name\"\r\n";
    for (const Adapter& adapter : ethernetAdapters()) {
        const std::string transport = adapter.up ? "\\Device\\" + adapter.name : "Media disconnected";
        out += "\"" + adapter.mac + "\",\"" + transport + "\"\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
