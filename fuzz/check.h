// What must hold for every input; when it does not, the fuzzer keeps the
// input as a crash and this says which promise it broke.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VORLIX_FUZZ_CHECK(condition)                                                     \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (false)
