// Data parallelism over independent items. Linux runs it on oneTBB's work-stealing scheduler;
// Windows, where oneTBB builds only as a DLL and breaks under a global UNICODE, on threads of
// the project's own. Each build supplies one implementation of detail::run_ranges.
#pragma once
#include <cstddef>
#include <type_traits>

namespace tolvaskern::parallel {
namespace detail {
using RangeBody = void (*)(void* context, std::size_t begin, std::size_t end);
//! Calls body over disjoint ranges that cover [0, count), none longer than needed to keep the
//! workers busy and none split below `grain`; returns when all are done and rethrows the first
//! exception a range threw. max_threads 0 means as many as the scheduler likes.
void run_ranges(std::size_t count, std::size_t grain, std::size_t max_threads, RangeBody body, void* context);
}  // namespace detail

//! The cores this process may run on at once (its affinity allows fewer than the machine has);
//! at least 1. For work split over threads of its own, where more threads than cores only take
//! turns.
std::size_t core_count();

//! Calls body(begin, end) over ranges covering [0, count) in parallel; see detail::run_ranges.
template <typename Body>
void for_each_range(std::size_t count, std::size_t grain, Body&& body, std::size_t max_threads = 0)
{
    using Stored = std::remove_reference_t<Body>;
    detail::run_ranges(
        count, grain, max_threads,
        [](void* context, std::size_t begin, std::size_t end) { (*static_cast<Stored*>(context))(begin, end); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

//! Calls body(i) for every i in [0, count) in parallel and returns when all are done.
template <typename Body>
void for_each_index(std::size_t count, Body&& body, std::size_t max_threads = 0)
{
    for_each_range(
        count, 1,
        [&body](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i != end; ++i) body(i);
        },
        max_threads);
}

}  // namespace tolvaskern::parallel
