// The transform and the demodulation chain against the planned FFTW transform
// of the same size, in one run so the ratio can be read. Items are points
// for the transforms and frames for the chain.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "receiver/listening/agc.h"
#include "receiver/listening/clean_filter.h"
#include "receiver/dsp.h"
#include "receiver/dsp_loops.h"
#include "receiver/fourier/fourier_lib.h"
#include "receiver/front_end/front_end.h"
#include "receiver/front_end/input_correction.h"
#include "receiver/sideband_path.h"
#include "receiver/listening/signal_level.h"
#include "receiver/spectrum_display.h"

namespace {

using vorlix::FrontEndOptions;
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
    explicit AlignedArray(size_t n) : data(static_cast<float*>(std::aligned_alloc(64, n * sizeof(float)))) {}
    AlignedArray(const AlignedArray&) = delete;
    AlignedArray& operator=(const AlignedArray&) = delete;
    ~AlignedArray() { std::free(data); }
    float* data;
};

// Times of the calls made in turn within each iteration of an interleaved
// benchmark. Their medians leave out the iterations in which the machine
// took the processor away, which on a shared machine are many; the ratio
// of medians is what the benchmark reports.
class TurnTimes {
public:
    using Clock = std::chrono::steady_clock;
    explicit TurnTimes(size_t turns) : times_(turns) {}
    void Add(size_t turn, Clock::duration d) {
        times_[turn].push_back(std::chrono::duration<double, std::nano>(d).count());
    }
    double MedianNs(size_t turn) {
        std::vector<double>& v = times_[turn];
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

private:
    std::vector<std::vector<double>> times_;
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
        vorlix::FourierLib::Fourier(n, inRe.data, inIm.data, outRe.data, outIm.data, inverse, messages);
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
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, inIm.data, inRe.data, outIm.data,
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
// even when the separate runs above are disturbed. Counters are medians of
// single calls.
void BM_FourierOverFftw(benchmark::State& state, bool inverse) {
    using Clock = TurnTimes::Clock;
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
    TurnTimes times(2);
    for (auto _ : state) {
        const auto start = Clock::now();
        vorlix::FourierLib::Fourier(n, inRe.data, inIm.data, outRe.data, outIm.data, inverse, messages);
        benchmark::DoNotOptimize(outRe.data);
        benchmark::ClobberMemory();
        const auto middle = Clock::now();
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        const auto end = Clock::now();
        times.Add(0, middle - start);
        times.Add(1, end - middle);
    }
    const double fourierNs = times.MedianNs(0);
    const double fftwNs = times.MedianNs(1);
    state.counters["fourier_ns"] = fourierNs;
    state.counters["fftw_ns"] = fftwNs;
    state.counters["ratio"] = fourierNs / fftwNs;
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK_CAPTURE(BM_FourierOverFftw, forward, false)->Arg(4096);
BENCHMARK_CAPTURE(BM_FourierOverFftw, inverse, true)->Arg(4096);

// Random 16-bit I/Q in the record's input block.
void FillInput(vorlix::ReceiverState& rs) {
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    for (size_t i = 0; i < vorlix::kBlockSamples; ++i) {
        rs.inSamples[i] = static_cast<int16_t>(dist(gen));
    }
}

void BM_DspBlock(benchmark::State& state) {
    auto rs = std::make_unique<vorlix::ReceiverState>();
    BenchHost host;
    FillInput(*rs);
    for (auto _ : state) {
        vorlix::DSP(*rs, host);
        benchmark::DoNotOptimize(rs->outSamples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vorlix::kBlockFrames);
}
BENCHMARK(BM_DspBlock);

// The same chain built on FFTW as a program without the exactness rules
// would write it: FFTW's own planned transforms on interleaved complex
// floats (its fastest layout; inexact), the same conversion, the half swap
// of what is read, the slice, the zero-padded inverse and the output. The
// yardstick for DSP's block.
class FftwChain {
public:
    FftwChain()
        : time_(fftwf_alloc_complex(kTransformSize)), spectrum_(fftwf_alloc_complex(kTransformSize)),
          slice_(fftwf_alloc_complex(kTransformSize)), display_(kTransformSize) {
        // FFTW's backward transform has the forward transform's positive
        // exponent.
        forward_ = fftwf_plan_dft_1d(kTransformSize, time_, spectrum_, FFTW_BACKWARD, FFTW_MEASURE);
        inverse_ = fftwf_plan_dft_1d(kTransformSize, slice_, time_, FFTW_FORWARD, FFTW_MEASURE);
        std::fill_n(&time_[0][0], 2 * kTransformSize, 0.0f);
    }
    FftwChain(const FftwChain&) = delete;
    FftwChain& operator=(const FftwChain&) = delete;
    ~FftwChain() {
        fftwf_destroy_plan(inverse_);
        fftwf_destroy_plan(forward_);
        fftwf_free(slice_);
        fftwf_free(spectrum_);
        fftwf_free(time_);
    }

    void Block(const vorlix::ReceiverState& in, std::array<int16_t, vorlix::kBlockSamples>& out,
               BenchHost& host) {
        constexpr int kHalf = kTransformSize / 2;
        for (int i = 0; i < 2 * vorlix::kBlockFrames; ++i) {
            (&time_[0][0])[i] = static_cast<float>(in.inSamples[static_cast<size_t>(i)]) * (1.0f / 32768);
        }
        fftwf_execute(forward_);
        for (int i = 0; i < kHalf; ++i) {
            display_.data[i + kHalf] = spectrum_[i][0];
            display_.data[i] = spectrum_[i + kHalf][0];
        }
        host.SpectrumReady(std::span<const float, kTransformSize>(display_.data, kTransformSize));
        const int s = vorlix::SliceStart(host.TuningPosition());
        std::fill_n(&slice_[0][0], 2 * kTransformSize, 0.0f);
        for (int k = 0; k < vorlix::kSliceBins; ++k) {
            const int from = (s + k + kHalf) % kTransformSize;
            slice_[k][0] = spectrum_[from][0];
            slice_[k][1] = spectrum_[from][1];
        }
        fftwf_execute(inverse_);
        const float scale = 1.0f / kTransformSize;
        for (int i = 0; i < vorlix::kBlockFrames; ++i) {
            const float y = std::clamp((time_[i][0] + time_[i][1]) * scale, -1.0f, 1.0f);
            const auto q = static_cast<int16_t>(std::floor(10000.0f * y));
            out[2 * static_cast<size_t>(i)] = q;
            out[2 * static_cast<size_t>(i) + 1] = q;
        }
        // The upper half carries over unscaled: the next transform is
        // linear, so only the scale differs from the exact chain's.
    }

private:
    fftwf_complex* time_;
    fftwf_complex* spectrum_;
    fftwf_complex* slice_;
    AlignedArray display_;
    fftwf_plan forward_;
    fftwf_plan inverse_;
};

void BM_FftwDspBlock(benchmark::State& state) {
    auto rs = std::make_unique<vorlix::ReceiverState>();
    FillInput(*rs);
    BenchHost host;
    FftwChain chain;
    std::array<int16_t, vorlix::kBlockSamples> out{};
    for (auto _ : state) {
        chain.Block(*rs, out, host);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * vorlix::kBlockFrames);
}
BENCHMARK(BM_FftwDspBlock);

// One FFTW transform of 4096 points on noise, planned as FFTW plans it
// best: the yardstick the chain's costs are read against.
class FftwTransform {
public:
    FftwTransform()
        : in_(fftwf_alloc_complex(kTransformSize)), out_(fftwf_alloc_complex(kTransformSize)),
          plan_(fftwf_plan_dft_1d(kTransformSize, in_, out_, FFTW_BACKWARD, FFTW_MEASURE)) {
        const std::vector<float> re = Noise(kTransformSize, 1);
        const std::vector<float> im = Noise(kTransformSize, 2);
        for (size_t i = 0; i < kTransformSize; ++i) {
            in_[i][0] = re[i];
            in_[i][1] = im[i];
        }
    }
    FftwTransform(const FftwTransform&) = delete;
    FftwTransform& operator=(const FftwTransform&) = delete;
    ~FftwTransform() {
        fftwf_destroy_plan(plan_);
        fftwf_free(out_);
        fftwf_free(in_);
    }
    void Run() {
        fftwf_execute(plan_);
        benchmark::DoNotOptimize(out_);
        benchmark::ClobberMemory();
    }

private:
    fftwf_complex* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

// DSP's block, the FFTW chain's block and FFTW's single transform in turn
// within every iteration, for ratios that hold on a shared machine: the
// block against the chain on FFTW, and against one FFTW transform. Counters
// are medians of single calls.
void BM_DspBlockOverFftw(benchmark::State& state) {
    using Clock = TurnTimes::Clock;
    auto rs = std::make_unique<vorlix::ReceiverState>();
    FillInput(*rs);
    BenchHost host;
    FftwChain chain;
    std::array<int16_t, vorlix::kBlockSamples> out{};
    FftwTransform transform;
    TurnTimes times(3);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        vorlix::DSP(*rs, host);
        benchmark::DoNotOptimize(rs->outSamples.data());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        chain.Block(*rs, out, host);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        transform.Run();
        const auto t3 = Clock::now();
        times.Add(0, t1 - t0);
        times.Add(1, t2 - t1);
        times.Add(2, t3 - t2);
    }
    const double dspNs = times.MedianNs(0);
    const double chainNs = times.MedianNs(1);
    const double transformNs = times.MedianNs(2);
    state.counters["dsp_ns"] = dspNs;
    state.counters["fftw_chain_ns"] = chainNs;
    state.counters["fftw_ns"] = transformNs;
    state.counters["over_chain"] = dspNs / chainNs;
    state.counters["over_transform"] = dspNs / transformNs;
}
BENCHMARK(BM_DspBlockOverFftw);

// The filter without block edges beside DSP's block and one FFTW transform,
// in turn within every iteration: the filter alone, and with the slow AGC
// and the signal level on its audio, as a listener would run them. What
// each costs beyond DSP's block is read against one FFTW transform.
// Counters are medians of single calls, in ns.
void BM_CleanFilterOverFftw(benchmark::State& state) {
    using Clock = TurnTimes::Clock;
    auto chain = std::make_unique<vorlix::ReceiverState>();
    auto clean = std::make_unique<vorlix::ReceiverState>();
    auto listened = std::make_unique<vorlix::ReceiverState>();
    FillInput(*chain);
    FillInput(*clean);
    FillInput(*listened);
    listened->gain = 100.0;
    BenchHost host;
    auto filter = std::make_unique<vorlix::CleanFilter>();
    auto filter2 = std::make_unique<vorlix::CleanFilter>();
    vorlix::Agc agc(vorlix::AgcSpeed::kSlow);
    FftwTransform transform;
    TurnTimes times(4);
    double level = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        vorlix::DSP(*chain, host);
        benchmark::DoNotOptimize(chain->outSamples.data());
        benchmark::ClobberMemory();
        times.Add(0, Clock::now() - start);
        start = Clock::now();
        filter->Process(*clean, host);
        benchmark::DoNotOptimize(clean->outSamples.data());
        benchmark::ClobberMemory();
        times.Add(1, Clock::now() - start);
        start = Clock::now();
        filter2->Filter(*listened, host);
        level += vorlix::PassbandDbfs(std::span(listened->re1).first<vorlix::kBlockFrames>(),
                                      std::span(listened->im1).first<vorlix::kBlockFrames>());
        agc.Process(std::span(listened->re1).first<vorlix::kBlockFrames>(),
                    std::span(listened->im1).first<vorlix::kBlockFrames>(), *listened->gain);
        vorlix::WriteOutputWith(vorlix::FastestLoops(), *listened, 1.0);
        benchmark::DoNotOptimize(listened->outSamples.data());
        benchmark::DoNotOptimize(level);
        benchmark::ClobberMemory();
        times.Add(2, Clock::now() - start);
        start = Clock::now();
        transform.Run();
        times.Add(3, Clock::now() - start);
    }
    const double dspNs = times.MedianNs(0);
    const double cleanNs = times.MedianNs(1);
    const double listenedNs = times.MedianNs(2);
    const double fftwNs = times.MedianNs(3);
    state.counters["dsp_ns"] = dspNs;
    state.counters["clean_ns"] = cleanNs;
    state.counters["clean_agc_level_ns"] = listenedNs;
    state.counters["fftw_ns"] = fftwNs;
    state.counters["clean_over_dsp"] = cleanNs / dspNs;
    state.counters["clean_extra_over_fftw"] = (cleanNs - dspNs) / fftwNs;
    state.counters["listened_extra_over_fftw"] = (listenedNs - dspNs) / fftwNs;
}
BENCHMARK(BM_CleanFilterOverFftw);

// The front-end stage beside the chain it feeds and one FFTW transform, in
// turn within every iteration: the chain alone, and the stage's own work
// (looking at the block and working out its correction, then converting it
// into the work arrays, against the chain's own conversion) without
// options (the input checks, which always run), with --dc-block, with
// --iq-balance and with both. Counters are medians of single calls, in ns,
// and what each costs beside the chain's own conversion, over the chain's
// block and over one FFTW transform.
void BM_FrontEndOverFftw(benchmark::State& state) {
    using Clock = TurnTimes::Clock;
    FrontEndOptions dc, iq, both;
    dc.dcBlock = both.dcBlock = true;
    iq.iqBalance = both.iqBalance = vorlix::IqBalanceMode::kFollow;
    const std::pair<const char*, FrontEndOptions> kinds[] = {
        {"checks", {}}, {"dc_block", dc}, {"iq_balance", iq}, {"both", both}};
    std::vector<vorlix::FrontEnd> stages;
    for (const auto& [name, options] : kinds) stages.emplace_back(options);
    auto chain = std::make_unique<vorlix::ReceiverState>();
    auto work = std::make_unique<vorlix::ReceiverState>();
    FillInput(*chain);
    FillInput(*work);
    BenchHost host;
    FftwTransform transform;
    const size_t kChain = 0, kConvert = 1, kFftw = 2, kFirstStage = 3;
    TurnTimes times(kFirstStage + stages.size());
    size_t first = 0;  // the stages take turns at coming first after the chain
    for (auto _ : state) {
        auto start = Clock::now();
        vorlix::DSP(*chain, host);
        benchmark::DoNotOptimize(chain->outSamples.data());
        benchmark::ClobberMemory();
        times.Add(kChain, Clock::now() - start);
        start = Clock::now();
        vorlix::ConvertInputWith(vorlix::FastestLoops(), *work);
        benchmark::DoNotOptimize(work->im1.data());
        benchmark::ClobberMemory();
        times.Add(kConvert, Clock::now() - start);
        first = (first + 1) % stages.size();
        for (size_t turn = 0; turn < stages.size(); ++turn) {
            const size_t s = (first + turn) % stages.size();
            start = Clock::now();
            if (const vorlix::InputCorrection* k = stages[s].Prepare(*work)) {
                vorlix::ConvertCorrectedWith(vorlix::FastestLoops(), *work, *k);
            } else {
                vorlix::ConvertInputWith(vorlix::FastestLoops(), *work);
            }
            benchmark::DoNotOptimize(work->im1.data());
            benchmark::ClobberMemory();
            times.Add(kFirstStage + s, Clock::now() - start);
        }
        start = Clock::now();
        transform.Run();
        times.Add(kFftw, Clock::now() - start);
    }
    const double chainNs = times.MedianNs(kChain);
    const double convertNs = times.MedianNs(kConvert);
    const double fftwNs = times.MedianNs(kFftw);
    state.counters["chain_ns"] = chainNs;
    state.counters["fftw_ns"] = fftwNs;
    state.counters["convert_ns"] = convertNs;
    for (size_t s = 0; s < stages.size(); ++s) {
        const double extra = times.MedianNs(kFirstStage + s) - convertNs;
        const std::string name = kinds[s].first;
        state.counters[name + "_ns"] = extra;
        state.counters[name + "_over_chain"] = extra / chainNs;
        state.counters[name + "_over_fftw"] = extra / fftwNs;
    }
}
BENCHMARK(BM_FrontEndOverFftw);

// The sideband's path per block as the programs run it, with the options
// that change how the audio sounds against none, in turn within every
// iteration: none (the input checks, the chain, and the level taken from
// its audio), --agc, --filter=clean, and both; and, for what the level
// costs, the path without the front-end stage against DSP alone. Counters
// are medians of single blocks, in ns, and each over the default path.
void BM_ListeningPaths(benchmark::State& state) {
    using Clock = TurnTimes::Clock;
    using vorlix::AgcSpeed;
    using vorlix::FilterKind;
    using vorlix::ListeningOptions;
    const std::pair<const char*, ListeningOptions> kinds[] = {
        {"default", {}},
        {"agc", {.agc = AgcSpeed::kSlow}},
        {"clean", {.filter = FilterKind::kClean}},
        {"clean_agc", {.filter = FilterKind::kClean, .agc = AgcSpeed::kSlow}},
    };
    constexpr size_t kKinds = std::size(kinds);
    std::vector<vorlix::SidebandPath> paths;
    std::vector<std::unique_ptr<vorlix::ReceiverState>> states;
    for (const auto& [name, listening] : kinds) {
        paths.emplace_back(vorlix::Sideband::kLower, FrontEndOptions{}, listening);
        states.push_back(std::make_unique<vorlix::ReceiverState>());
        FillInput(*states.back());
    }
    vorlix::SidebandPath bare;  // the chain alone, with the level
    auto bareState = std::make_unique<vorlix::ReceiverState>();
    auto chain = std::make_unique<vorlix::ReceiverState>();
    FillInput(*bareState);
    FillInput(*chain);
    BenchHost host;
    const size_t kBare = kKinds, kChain = kKinds + 1;
    TurnTimes times(kKinds + 2);
    size_t first = 0;  // the kinds take turns at coming first
    for (auto _ : state) {
        first = (first + 1) % kKinds;
        for (size_t turn = 0; turn < kKinds; ++turn) {
            const size_t k = (first + turn) % kKinds;
            const auto start = Clock::now();
            benchmark::DoNotOptimize(&paths[k].Process(*states[k], host));
            benchmark::DoNotOptimize(states[k]->outSamples.data());
            benchmark::ClobberMemory();
            times.Add(k, Clock::now() - start);
        }
        auto start = Clock::now();
        benchmark::DoNotOptimize(&bare.Process(*bareState, host));
        benchmark::DoNotOptimize(bareState->outSamples.data());
        benchmark::ClobberMemory();
        times.Add(kBare, Clock::now() - start);
        start = Clock::now();
        vorlix::DSP(*chain, host);
        benchmark::DoNotOptimize(chain->outSamples.data());
        benchmark::ClobberMemory();
        times.Add(kChain, Clock::now() - start);
    }
    const double defaultNs = times.MedianNs(0);
    const double chainNs = times.MedianNs(kChain);
    state.counters["dsp_ns"] = chainNs;
    state.counters["level_ns"] = times.MedianNs(kBare) - chainNs;
    for (size_t k = 0; k < kKinds; ++k) {
        const double ns = times.MedianNs(k);
        const std::string name = kinds[k].first;
        state.counters[name + "_ns"] = ns;
        if (k > 0) state.counters[name + "_over_default"] = ns / defaultNs;
    }
}
BENCHMARK(BM_ListeningPaths);

// One block of the display, the 419 lines of a noisy spectrum, on the
// canvas the window and vorlix-demod --spectrum draw on; eight different
// spectra in turn pile up as blocks of a band do.
void BM_DrawSpectrum(benchmark::State& state) {
    std::vector<std::array<float, kTransformSize>> spectra(8);
    for (size_t s = 0; s < spectra.size(); ++s) {
        const std::vector<float> noise = Noise(kTransformSize, static_cast<uint32_t>(4 + s));
        for (size_t i = 0; i < kTransformSize; ++i) spectra[s][i] = 30.0f * noise[i];
    }
    vorlix::GrayCanvas canvas;
    size_t block = 0;
    for (auto _ : state) {
        vorlix::DrawSpectrum(spectra[block++ % spectra.size()], canvas);
        benchmark::DoNotOptimize(canvas.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawSpectrum);

}  // namespace

BENCHMARK_MAIN();
