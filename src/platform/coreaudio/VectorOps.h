#pragma once
// The two vector routines the audio path uses: clear a Float32 vector, multiply one by a scalar.

#include "platform/corefoundation/CFBase.h"

QM_CF_EXTERN_C_BEGIN

typedef long vDSP_Stride;
typedef unsigned long vDSP_Length;

// c[i * strideC] = 0 for i < n.
QM_CF_EXPORT void vDSP_vclr(float* c, vDSP_Stride strideC, vDSP_Length n);
// c[i * strideC] = a[i * strideA] * *b for i < n; a and c may be the same vector.
QM_CF_EXPORT void vDSP_vsmul(const float* a, vDSP_Stride strideA, const float* b, float* c, vDSP_Stride strideC,
                             vDSP_Length n);

QM_CF_EXTERN_C_END
