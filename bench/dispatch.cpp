// Name lookup of the dispatcher: every table name, and names that are not commands
// (wrong case, a trailing blank, lengths no command has, long names).
#include "commands/command_table.h"
#include "commands/dispatcher.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tolvaskern::commands;

namespace {

const CommandRegistry& table_registry()
{
    static CommandRegistry registry(command_table());
    return registry;
}

void BM_LookupEveryTableName(benchmark::State& state)
{
    const auto& registry = table_registry();
    std::vector<std::string> names;
    for (const auto& command : command_table()) names.emplace_back(command.name);
    for (auto _ : state)
        for (const auto& name : names) benchmark::DoNotOptimize(registry.find(name));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_LookupEveryTableName);

void BM_LookupMisses(benchmark::State& state)
{
    const auto& registry = table_registry();
    std::vector<std::string> names;
    for (const auto& command : command_table()) {
        std::string upper(command.name);
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        names.push_back(upper);                             // same length, differs in the first byte
        names.push_back(std::string(command.name) + " ");   // one byte longer
        std::string last(command.name);
        last.back() = '_';
        names.push_back(last);                              // differs in the last byte
    }
    names.push_back("12345678");                            // no command has 8 bytes
    names.push_back(std::string(200, 'x'));                 // longer than every command
    for (auto _ : state)
        for (const auto& name : names) benchmark::DoNotOptimize(registry.find(name));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_LookupMisses);

}  // namespace

BENCHMARK_MAIN();
