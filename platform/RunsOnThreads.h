#pragma once
// Work over many small items shared by a few threads: each takes the next run of items until none is
// left. Starting a thread costs about as much as a few hundred system calls, so callers ask for extra
// threads only when there are enough items for them.
#include <cstddef>
#include <functional>

namespace kplatform {

// Calls `each(i)` once for every i below `count`, on this thread and on up to `extraThreads` more, each
// thread taking the next `runLength` indexes in turn. `each` must not throw. Threads that cannot be
// started are done without; all are joined before this returns.
void forEachInRuns(std::size_t count, std::size_t runLength, std::size_t extraThreads,
                   const std::function<void(std::size_t)>& each);

} // namespace kplatform
