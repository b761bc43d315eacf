// The transform's interchangeable implementations. Every path gives the
// same bits as every other; they differ only in the instructions they use.
// Fourier picks the fastest the processor has; tests force each in turn.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VORLIX_FOURIER_X86 1
#else
#define VORLIX_FOURIER_X86 0
#endif

namespace vorlix::FourierLib {

struct TwiddleTable;

enum class FourierPath { kPortable, kAvx2, kAvx512 };

inline constexpr FourierPath kAllFourierPaths[] = {FourierPath::kPortable, FourierPath::kAvx2,
                                                   FourierPath::kAvx512};

const char* PathName(FourierPath path);
// True when the path is built in and this processor can run it.
bool PathAvailable(FourierPath path);
// The fastest available path; decided once.
FourierPath FastestPath();

// The transform of a valid count (a power of two 2..65536) along one path,
// which must be available. The outputs must be other arrays than the inputs.
void TransformWith(FourierPath path, int32_t n, const float* inRe, const float* inIm, float* outRe,
                   float* outIm, bool inverse);

// The butterfly stages from half span `firstHalf` (a power of two, at most
// n/2) on, in place, on data that is in bit-reversed order and through the
// earlier stages already; the inverse also divides by n. The same bits as
// the corresponding part of TransformWith.
void LaterStagesWith(FourierPath path, int32_t n, int32_t firstHalf, float* re, float* im, bool inverse);

// The low `count` bits of x in reverse order; 0 when count is 0.
inline int32_t ReversedBits(int32_t x, int32_t count) {
    int32_t r = 0;
    for (int32_t i = 0; i < count; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// The paths themselves.
void TransformPortable(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm,
                       bool inverse);
// The plain stage loop, with the table's twiddles; divides by n when told.
void PortableStages(int32_t n, int32_t firstHalf, float* re, float* im, const TwiddleTable& twiddles,
                    bool divide);
void LaterStagesPortable(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse);
#if VORLIX_FOURIER_X86
void TransformAvx2(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse);
void TransformAvx512(int32_t n, const float* inRe, const float* inIm, float* outRe, float* outIm, bool inverse);
void LaterStagesAvx2(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse);
void LaterStagesAvx512(int32_t n, int32_t firstHalf, float* re, float* im, bool inverse);
#endif

}  // namespace vorlix::FourierLib
