// The stream reader and the inline markup reader against plain byte scans:
// - feed_stream_chunk over a recorded stream of many small deltas, per style, against splitting
//   the same bytes into lines with memchr (target: at least a third of that throughput);
// - one line of 2 MiB and of 4 MiB fed one byte at a time (target: linear, 4 MiB at most 2.2x);
// - extract_inline_tool_calls on a 1 MB reply with markup, against one memmem pass per marker
//   (target: within 3x).
#include "ai/client.h"
#include "ai/tools.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

namespace {

using namespace tolvaskern;

// Builds 20,000 events, each one data line and a blank line, in the JSON shape of one style or the
// other. The text pieces hold multi-byte characters, so a cut at a fixed byte count can fall
// inside one. The [DONE] line closes both styles.
std::string recorded_stream(bool anthropic)
{
    std::string stream;
    for (int i = 0; i < 20000; ++i) {
        std::string piece = fmt::format("第{}段", i);
        if (anthropic)
            stream += fmt::format(R"(data: {{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}"}}}})", piece) + "\n\n";
        else
            stream += fmt::format(R"(data: {{"id":"c","object":"chat.completion.chunk","choices":[{{"index":0,"delta":{{"content":"{}"}}}}]}})", piece) + "\n\n";
    }
    return stream + "data: [DONE]\n\n";
}

// Shared body of the two style benchmarks. The stream is built once, outside the timed loop.
void feed_in_chunks(benchmark::State& state, bool anthropic)
{
    const std::string stream = recorded_stream(anthropic);
    for (auto _ : state) {
        // The parser carries an unfinished line from one chunk to the next, so each iteration
        // needs a fresh one, with its style set before the first chunk.
        ai::StreamParser parser;
        parser.anthropic_style = anthropic;
        std::size_t pieces = 0;
        // Chunks of 1400 bytes take no account of line ends, so the parser has to join lines
        // across chunks. substr shortens the last chunk to what is left.
        for (std::size_t at = 0; at < stream.size(); at += 1400) pieces += ai::feed_stream_chunk(parser, std::string_view(stream).substr(at, 1400)).size();
        benchmark::DoNotOptimize(pieces);
    }
    // Reports bytes per second, which makes the result comparable with MemchrLineSplit although
    // the two styles differ in length.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
void StreamReaderOpenAi(benchmark::State& state) { feed_in_chunks(state, false); }
void StreamReaderAnthropic(benchmark::State& state) { feed_in_chunks(state, true); }
BENCHMARK(StreamReaderOpenAi)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamReaderAnthropic)->Unit(benchmark::kMillisecond);

void MemchrLineSplit(benchmark::State& state)
{
    const std::string stream = recorded_stream(false);
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* at = stream.data();
        const char* end = at + stream.size();
        // The stream ends with a newline, so no tail is lost when memchr finds nothing more. With
        // blank lines, the 20,001 events give 40,002 lines.
        while (const void* hit = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            // Copies the line out, so the baseline pays for one string per line and not for the
            // scan alone.
            std::string line(at, static_cast<const char*>(hit));
            benchmark::DoNotOptimize(line);
            at = static_cast<const char*>(hit) + 1;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(MemchrLineSplit)->Unit(benchmark::kMillisecond);

void LongLineByteByByte(benchmark::State& state)
{
    const std::size_t length = static_cast<std::size_t>(state.range(0)) << 20;
    for (auto _ : state) {
        ai::StreamParser parser;
        // No newline ever comes, so the whole input stays in line_buffer. A reader that searched
        // the buffer from its start at each byte would take about four times as long for twice the
        // length, not twice.
        for (std::size_t i = 0; i < length; ++i) ai::feed_stream_chunk(parser, "x");
        benchmark::DoNotOptimize(parser.line_buffer.size());
    }
}
// The arguments are MiB, shifted to bytes above: 2 means 2,097,152 calls. The linear target is
// read by comparing the two times.
BENCHMARK(LongLineByteByByte)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

std::string reply_with_markup()
{
    std::string text;
    while (text.size() < 1000000) {
        text += "这是一段很长的回复文字，其中夹着工具调用。\n";
        if (text.size() % 40 == 0) text += R"(<invoke name="read_items"><parameter name="offset">30</parameter></invoke>)";
    }
    // Ends the reply with the second markup form, whose arguments are JSON and not parameter tags.
    // It comes after the size loop, so the text is a little over 1,000,000 bytes.
    text += R"(<tool_call>{"name":"read_item_detail","arguments":{"path":"C:\\x"}}</tool_call>)";
    return text;
}

void ExtractInlineToolCalls(benchmark::State& state)
{
    const std::string text = reply_with_markup();
    for (auto _ : state) {
        auto reply = ai::extract_inline_tool_calls(text, {}, {});
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(ExtractInlineToolCalls)->Unit(benchmark::kMillisecond);

// Scans the same reply as ExtractInlineToolCalls once per marker, seven passes in all, and only
// counts the hits. A marker added to the list adds a pass and loosens the 3x target.
void MemmemPerMarker(benchmark::State& state)
{
    const std::string text = reply_with_markup();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (std::string_view marker : {"DSML", "<invoke", "</invoke>", "<parameter", "</parameter>", "<tool_call>", "</tool_call>"}) {
            const char* at = text.data();
            const char* end = at + text.size();
            while (const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), marker.data(), marker.size())) {
                ++hits;
                // Goes on behind the whole marker, so each hit is counted once and the loop moves
                // forward.
                at = static_cast<const char*>(hit) + marker.size();
            }
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(MemmemPerMarker)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
