#pragma once
// The session's message language for one thread only. GTK's own texts follow LC_MESSAGES; setting it for
// the process would also turn every later strerror text into the session's language (and, with LC_CTYPE
// kept "C", into question marks). While an object of this class lives, the calling thread uses the
// session's LC_MESSAGES over the locale it had; the process's locale is never touched.
#include <locale.h>

namespace OrvalisLibrary {

class SessionMessages {
public:
    // Switches the calling thread; when the session's locale cannot be loaded, nothing changes.
    SessionMessages() noexcept;
    // The thread goes back to the locale it had.
    ~SessionMessages();
    SessionMessages(const SessionMessages&) = delete;
    SessionMessages& operator=(const SessionMessages&) = delete;

private:
    locale_t own_ = locale_t(0);
    locale_t previous_ = locale_t(0);
};

} // namespace OrvalisLibrary
