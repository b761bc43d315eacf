// The transform and the demodulation chain against the planned FFTW transform
// of the same size, in one run so the ratio can be read. Items are points
// for the transforms and frames for the chain.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "receiver/dsp.h"
#include "receiver/fourier_lib.h"

namespace {

using vorlix::kTransformSize;

class QuietMessages : public vorlix::MessageBox {
public:
    void ShowMessage(std::string_view, std::string_view) override {}
};

// The window with an empty spectrum display.
class BenchHost : public vorlix::DspHost {
public:
    int16_t TuningPosition() override { return 846; }
    void SpectrumReady(std::span<const float, kTransformSize>) override {}
    void ShowMessage(std::string_view, std::string_view) override {}
};

std::vector<float> Noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

// Cache-line aligned arrays, as ReceiverState's work arrays are.
struct AlignedArray {
    explicit AlignedArray(size_t n)
        : data(static_cast<float*>(std::aligned_alloc(64, n * sizeof(float)))) {}
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    ~AlignedArray() { std::free(data); }
    float* data;
};

void BM_Fourier(benchmark::State& state, bool inverse) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    const size_t size = static_cast<size_t>(n);
    AlignedArray inRe(size), inIm(size), outRe(size), outIm(size);
    const std::vector<float> re = Noise(size, 1);
    const std::vector<float> im = Noise(size, 2);
    std::copy(re.begin(), re.end(), inRe.data);
    std::copy(im.begin(), im.end(), inIm.data);
    QuietMessages messages;
    for (auto _ : state) {
        vorlix::FourierLib::Fourier(n, inRe.data, inIm.data, outRe.data, outIm.data, inverse,
                                    messages);
        benchmark::DoNotOptimize(outRe.data);
        benchmark::DoNotOptimize(outIm.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK_CAPTURE(BM_Fourier, forward, false)->Arg(4096);
BENCHMARK_CAPTURE(BM_Fourier, inverse, true)->Arg(4096);

// FFTW's own best plan for the same transform, interleaved complex floats
// out of place: its fastest layout.
void BM_Fftwf(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto* in = fftwf_alloc_complex(static_cast<size_t>(n));
    auto* out = fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> re = Noise(static_cast<size_t>(n), 1);
    const std::vector<float> im = Noise(static_cast<size_t>(n), 2);
    for (int i = 0; i < n; ++i) {
        in[i][0] = re[static_cast<size_t>(i)];
        in[i][1] = im[static_cast<size_t>(i)];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_Fftwf)->Arg(4096);

// The same on split arrays of real and imaginary parts, the layout Fourier
// works in.
void BM_FftwfSplit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(n);
    AlignedArray inRe(size), inIm(size), outRe(size), outIm(size);
    const fftwf_iodim dim{n, 1, 1};
    // Real and imaginary parts swapped on both sides give the positive
    // exponent of Fourier's forward transform.
    fftwf_plan plan =
        fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, inIm.data, inRe.data, outIm.data,
                                  outRe.data, FFTW_MEASURE);
    const std::vector<float> re = Noise(size, 1);
    const std::vector<float> im = Noise(size, 2);
    std::copy(re.begin(), re.end(), inRe.data);
    std::copy(im.begin(), im.end(), inIm.data);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(outRe.data);
        benchmark::DoNotOptimize(outIm.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    fftwf_destroy_plan(plan);
}
BENCHMARK(BM_FftwfSplit)->Arg(4096);

// Fourier and FFTW's interleaved plan in turn within every iteration, so
// that on a shared machine both meet the same moments and the ratio holds
// even when the separate runs above are disturbed.
void BM_FourierOverFftw(benchmark::State& state, bool inverse) {
    using Clock = std::chrono::steady_clock;
    const int32_t n = static_cast<int32_t>(state.range(0));
    const size_t size = static_cast<size_t>(n);
    AlignedArray inRe(size), inIm(size), outRe(size), outIm(size);
    auto* in = fftwf_alloc_complex(size);
    auto* out = fftwf_alloc_complex(size);
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    const std::vector<float> re = Noise(size, 1);
    const std::vector<float> im = Noise(size, 2);
    for (size_t i = 0; i < size; ++i) {
        inRe.data[i] = in[i][0] = re[i];
        inIm.data[i] = in[i][1] = im[i];
    }
    QuietMessages messages;
    Clock::duration fourierTime{}, fftwTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        vorlix::FourierLib::Fourier(n, inRe.data, inIm.data, outRe.data, outIm.data, inverse,
                                    messages);
        benchmark::DoNotOptimize(outRe.data);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        fourierTime += middle - start;
        fftwTime += Clock::now() - middle;
    }
    const auto perCall = [&](Clock::duration total) {
        return benchmark::Counter(std::chrono::duration<double, std::nano>(total).count(),
                                  benchmark::Counter::kAvgIterations);
    };
    state.counters["fourier_ns"] = perCall(fourierTime);
    state.counters["fftw_ns"] = perCall(fftwTime);
    state.counters["ratio"] =
        std::chrono::duration<double>(fourierTime).count() /
        std::chrono::duration<double>(fftwTime).count();
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK_CAPTURE(BM_FourierOverFftw, forward, false)->Arg(4096);
BENCHMARK_CAPTURE(BM_FourierOverFftw, inverse, true)->Arg(4096);

void BM_DspBlock(benchmark::State& state) {
    auto rs = std::make_unique<vorlix::ReceiverState>();
    BenchHost host;
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    for (size_t i = 0; i < vorlix::kBlockSamples; ++i) {
        rs->inSamples[i] = static_cast<int16_t>(dist(gen));
    }
    for (auto _ : state) {
        vorlix::DSP(*rs, host);
        benchmark::DoNotOptimize(rs->outSamples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vorlix::kBlockFrames);
}
BENCHMARK(BM_DspBlock);

}  // namespace

BENCHMARK_MAIN();
