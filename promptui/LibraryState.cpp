/*
 * Keeps one function-static LibraryState, built on first use, and empties its four secret buffers
 * on request.
 */
#include "promptui/LibraryState.h"

namespace OrvalisDll {

void LibraryState::clearBuffers()
{
    pin.clear();
    confirmation.clear();
    filePath.clear();
    filePassword.clear();
}

LibraryState& libraryState()
{
    static LibraryState state;
    return state;
}

} // namespace OrvalisDll
