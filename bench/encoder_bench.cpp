// The line encoder alone, on A4 lines at 600 dpi (4958 RGB pixels): a white
// line, a line through a row of text and a line of a photo-like page.
// Throughput is given in bytes of RGB input per second.
#include "line_encoder.h"
#include "page_gen.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int32_t kWidth = qdbench::kA4Width;
constexpr size_t kLineBytes = static_cast<size_t>(kWidth) * 3;

// Number of places where a pixel differs from its left neighbour.
int32_t Changes(const uint8_t* pLine) {
    int32_t n = 0;
    for (size_t i = 3; i < kLineBytes; i += 3)
        if (pLine[i] != pLine[i - 3] || pLine[i + 1] != pLine[i - 2] ||
            pLine[i + 2] != pLine[i - 1])
            ++n;
    return n;
}

// The busiest line of a page of the given kind: for text, a line through the
// glyphs of a full row; for the photo, any line.
std::vector<uint8_t> BusiestLine(qdbench::PageKind kind, int32_t nHeight) {
    std::vector<uint8_t> page(qdbench::PageBytes(kWidth, nHeight));
    qdbench::RenderPage(kind, 1, kWidth, nHeight, page.data());
    const uint8_t* pBest = page.data();
    for (int32_t y = 0; y < nHeight; ++y) {
        const uint8_t* pLine = page.data() + static_cast<size_t>(y) * kLineBytes;
        if (Changes(pLine) > Changes(pBest)) pBest = pLine;
    }
    return std::vector<uint8_t>(pBest, pBest + kLineBytes);
}

void EncodeLoop(benchmark::State& state, const std::vector<uint8_t>& line) {
    LineEncoder encoder = {static_cast<int>(kLineBytes), 3, nullptr, 0};
    for (auto _ : state) {
        // Not const: Google Benchmark 1.8 deprecates DoNotOptimize of a
        // const value, which the compiler may keep in a register unseen.
        int nLength = EncodeLine(&encoder, line.data());
        benchmark::DoNotOptimize(nLength);
        benchmark::ClobberMemory();
    }
    ReleaseEncoderBuffer(&encoder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kLineBytes));
    state.counters["changes"] = Changes(line.data());
}

void BM_EncodeWhiteLine(benchmark::State& state) {
    static const std::vector<uint8_t> line(kLineBytes, 0xFF);
    EncodeLoop(state, line);
}

void BM_EncodeTextLine(benchmark::State& state) {
    static const std::vector<uint8_t> line = BusiestLine(qdbench::PageKind::kText, 1000);
    EncodeLoop(state, line);
}

void BM_EncodePhotoLine(benchmark::State& state) {
    static const std::vector<uint8_t> line = BusiestLine(qdbench::PageKind::kPhoto, 8);
    EncodeLoop(state, line);
}

BENCHMARK(BM_EncodeWhiteLine);
BENCHMARK(BM_EncodeTextLine);
BENCHMARK(BM_EncodePhotoLine);

}  // namespace

BENCHMARK_MAIN();
