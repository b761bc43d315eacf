/*
 * Maps each transform path to a display name, reports whether a path is built in and runnable
 * here, picks the fastest such path once, and forwards a whole transform or its later stages to
 * the chosen path's code. On builds without VORLIX_FOURIER_X86 the vector cases are compiled out,
 * so every request falls through to the portable code.
 */
#include "receiver/fourier/fourier_paths.h"

namespace vorlix::FourierLib {

const char* PathName(FourierPath path) {
    switch (path) {
        case FourierPath::kPortable: return "portable";
        case FourierPath::kAvx2: return "avx2";
        case FourierPath::kAvx512: return "avx512";
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to
    // FourierPath.
    return "unknown";
}

bool PathAvailable(FourierPath path) {
    switch (path) {
        case FourierPath::kPortable: return true;
#if VORLIX_FOURIER_X86
        // The check includes the operating system's support for the wider
        // registers, not only the processor's.
        case FourierPath::kAvx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        case FourierPath::kAvx512: return __builtin_cpu_supports("avx512f");
#else
        case FourierPath::kAvx2:
        case FourierPath::kAvx512: return false;
#endif
    }
    return false;
}

FourierPath FastestPath() {
    // A function-local static is initialised once, on the first call, so the processor checks run
    // a single time and every later call returns that same path.
    static const FourierPath fastest = [] {
        if (PathAvailable(FourierPath::kAvx512)) return FourierPath::kAvx512;
        if (PathAvailable(FourierPath::kAvx2)) return FourierPath::kAvx2;
        return FourierPath::kPortable;
    }();
    return fastest;
}

void TransformWith(FourierPath path, int32_t n, const float* inRe, const float* inIm, float* outRe,
                   float* outIm, bool inverse) {
    switch (path) {
#if VORLIX_FOURIER_X86
        case FourierPath::kAvx512: TransformAvx512(n, inRe, inIm, outRe, outIm, inverse); return;
        case FourierPath::kAvx2: TransformAvx2(n, inRe, inIm, outRe, outIm, inverse); return;
#endif
        // No availability check happens here; the caller must pass an available path. Without the
        // x86 cases, kAvx2 and kAvx512 also land here and run the portable code.
        default: TransformPortable(n, inRe, inIm, outRe, outIm, inverse); return;
    }
}

void LaterStagesWith(FourierPath path, int32_t n, int32_t firstHalf, float* re, float* im, bool inverse) {
    switch (path) {
#if VORLIX_FOURIER_X86
        case FourierPath::kAvx512: LaterStagesAvx512(n, firstHalf, re, im, inverse); return;
        case FourierPath::kAvx2: LaterStagesAvx2(n, firstHalf, re, im, inverse); return;
#endif
        default: LaterStagesPortable(n, firstHalf, re, im, inverse); return;
    }
}

}  // namespace vorlix::FourierLib
