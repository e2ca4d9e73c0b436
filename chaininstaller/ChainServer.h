#pragma once
// Where the chain index and the chain files come from: "https://" + server + "/PelvaFiles/certificados/".
#include <string>

namespace kestro {
namespace detection {

// The "server=" line of $XDG_CONFIG_HOME/Orvaliser/chain-installer, else the build's default.
std::string chainServerSetting();

// The base URL, ending with "/". Throws std::runtime_error "Invalid chain server: ..." when the server
// is not a host name with an optional ":" port.
std::wstring chainBaseUrl();
std::wstring chainIndexUrl();

// The base URL followed by the index's "file" name (UTF-8), percent-encoded; "/" separates folders.
// Throws std::runtime_error "Invalid chain file name: ..." for a name that is empty, starts with "/",
// holds a ".." folder, a "\\" or a control character, or is not UTF-8.
std::wstring chainFileUrl(const std::string& fileName);
std::string encodeChainFileName(const std::string& fileName);

} // namespace detection
} // namespace kestro
