/*
 * An atomic counter hands out runs of indexes, so each index goes to exactly one thread. This
 * thread works alongside the started threads and then joins them.
 */
#include "platform/RunsOnThreads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kplatform {

void forEachInRuns(std::size_t count, std::size_t runLength, std::size_t extraThreads,
                   const std::function<void(std::size_t)>& each)
{
    runLength = std::max<std::size_t>(runLength, 1);
    std::atomic<std::size_t> next{0};
    auto takeRuns = [&]() noexcept {
        for (;;) {
            // The counter may pass count. With count 10 and runLength 4 the claims are 0, 4, 8,
            // and then 12, which stops; the run at 8 covers only 8 and 9.
            const std::size_t begin = next.fetch_add(runLength);
            if (begin >= count)
                return;
            for (std::size_t i = begin; i < std::min(count, begin + runLength); ++i)
                each(i);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(extraThreads);
    try {
        while (threads.size() < extraThreads)
            threads.emplace_back(takeRuns);
    } catch (const std::system_error&) {
        // No more threads: the ones started and this one share the work.
    }
    takeRuns();
    for (std::thread& t : threads)
        t.join();
}

} // namespace kplatform
