// The deep scan's path classifier on a corpus of Windows paths, against a memchr pass for
// separators over the same bytes. Targets: within 5x of the memchr pass, and no heap
// allocation per call once the scratch buffer is reused (counted here with a global
// operator new).
#include "scanner/junk/deep_junk_classifier.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// Out of line, all three: once one is inlined, GCC pairs malloc() or free() with its operator
// counterpart and calls the pair mismatched.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tolvaskern::scanner;

namespace {

//! A volume's mix: mostly ordinary files (no anchor at all), program and system files that the
//! exclusion throws out, and a share of caches, temp files and logs.
const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        const char* shapes[] = {
            "D:\\Projects\\tolvaskern\\src\\scanner\\module_{}.cpp",
            "D:\\Photos\\2024\\Holiday\\IMG_{:05}.JPG",
            "C:\\Data\\Reports\\Quarterly report {}.xlsx",
            "C:\\Program Files\\Vendor\\Product\\bin\\library{}.dll",
            "C:\\Windows\\System32\\DriverStore\\FileRepository\\driver{}.inf",
            "C:\\Windows\\WinSxS\\amd64_component_{}\\file.dll",
            "C:\\Users\\Bob\\Documents\\Letters\\letter-{}.docx",
            "C:\\Users\\Bob\\AppData\\Local\\Temp\\tmp{}.tmp",
            "C:\\Users\\Bob\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data\\f_{:06}",
            "C:\\Users\\Bob\\AppData\\Roaming\\Code\\User\\workspaceStorage\\{}\\state.vscdb",
            "C:\\Windows\\Logs\\CBS\\CbsPersist_{}.log",
            "C:\\Windows\\SoftwareDistribution\\Download\\{:032}\\update.cab",
            "E:\\Music\\Artist\\Album\\Track {:02}.flac",
            "E:\\Videos\\Series\\Season 1\\Episode {}.mkv",
            "C:\\Users\\Bob\\Downloads\\installer-{}.exe",
            "C:\\Users\\Bob\\AppData\\Local\\Packages\\Microsoft.App_{}\\LocalState\\data.db",
        };
        for (int i = 0; i < 4096; ++i) out.push_back(fmt::format(fmt::runtime(shapes[i % std::size(shapes)]), i));
        return out;
    }();
    return paths;
}

std::uint64_t corpus_bytes()
{
    std::uint64_t bytes = 0;
    for (const auto& path : corpus()) bytes += path.size();
    return bytes;
}

void MemchrSeparators(benchmark::State& state)
{
    const auto& paths = corpus();
    std::uint64_t separators = 0;
    for (auto _ : state) {
        for (const auto& path : paths) {
            const char* p = path.data();
            const char* end = p + path.size();
            while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p))))) {
                ++separators;
                ++p;
            }
        }
        benchmark::DoNotOptimize(separators);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(MemchrSeparators);

void ClassifyJunkPath(benchmark::State& state)
{
    const auto& paths = corpus();
    std::string scratch;
    scratch.reserve(512);
    std::uint64_t hits = 0;
    const auto allocations_before = g_allocations.load();
    for (auto _ : state) {
        for (const auto& path : paths)
            if (classify_junk_path(path, scratch)) ++hits;
        benchmark::DoNotOptimize(hits);
    }
    const auto allocations = g_allocations.load() - allocations_before;
    const auto calls = state.iterations() * paths.size();
    state.counters["allocations_per_call"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(calls));
    state.counters["hit_ratio"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(calls));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(calls));
    if (allocations != 0) state.SkipWithError("the classifier allocated with a reused scratch buffer");
}
BENCHMARK(ClassifyJunkPath);

}  // namespace

BENCHMARK_MAIN();
