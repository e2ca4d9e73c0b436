#include "host/base/SessionMessages.h"

namespace OrvalisLibrary {

SessionMessages::SessionMessages() noexcept
{
    // A copy of the thread's current locale (the global one unless the thread has its own) with the
    // message category taken from the environment (LC_ALL, LC_MESSAGES, LANG).
    const locale_t base = ::duplocale(::uselocale(locale_t(0)));
    if (base == locale_t(0))
        return;
    own_ = ::newlocale(LC_MESSAGES_MASK, "", base);
    if (own_ == locale_t(0)) {
        ::freelocale(base);   // newlocale takes the base over only when it succeeds
        return;
    }
    previous_ = ::uselocale(own_);
    if (previous_ == locale_t(0)) {
        ::freelocale(own_);
        own_ = locale_t(0);
    }
}

SessionMessages::~SessionMessages()
{
    if (own_ == locale_t(0))
        return;
    ::uselocale(previous_);
    ::freelocale(own_);
}

} // namespace OrvalisLibrary
