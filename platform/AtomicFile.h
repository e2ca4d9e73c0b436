#pragma once
// The one way to replace a file that must never be left half-written (keys, the vault, stores):
// write a temporary file beside it, fsync, rename over the target, fsync the folder.
#include <string>

namespace kplatform {

// Throws std::runtime_error (with the path and the system's reason) when any step fails; the target
// then still holds its previous content.
void writeFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600);

} // namespace kplatform
