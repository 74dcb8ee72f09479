/*
 * Clears or scales strided float vectors, with a shorter path for stride 1.
 */
#include "platform/coreaudio/VectorOps.h"

#include <cstring>

extern "C" {

void vDSP_vclr(float* c, vDSP_Stride strideC, vDSP_Length n)
{
    if (strideC == 1) {
        std::memset(c, 0, n * sizeof(float));
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i)
        c[static_cast<vDSP_Stride>(i) * strideC] = 0.0f;
}

void vDSP_vsmul(const float* a, vDSP_Stride strideA, const float* b, float* c, vDSP_Stride strideC, vDSP_Length n)
{
    // Read once up front, so the factor holds even if c overlaps b.
    const float k = *b;
    if (strideA == 1 && strideC == 1) {
        // Contiguous: a plain loop the compiler turns into SIMD.
        for (vDSP_Length i = 0; i < n; ++i)
            c[i] = a[i] * k;
        return;
    }
    // Signed indices let a negative stride walk backwards: -2 touches elements 0, -2, -4.
    for (vDSP_Length i = 0; i < n; ++i)
        c[static_cast<vDSP_Stride>(i) * strideC] = a[static_cast<vDSP_Stride>(i) * strideA] * k;
}

} // extern "C"
