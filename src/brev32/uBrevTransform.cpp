#include "brev32/uBrevTransform.h"

#include "brev32/uBrevTables.h"

#include <cmath>

namespace brev {

namespace {

constexpr long double kPiExt = static_cast<long double>(kPi);
constexpr long double kSqrt2 = 1.41421356237309504880168872420969808L;

// alpha = pi (4j + 1) / 1024 for the twiddles of both transforms.
long double Alpha(int j) {
    return kPiExt * static_cast<long double>(4 * j + 1) / 1024.0L;
}

} // namespace

void ComplexFft(float* re, float* im, const float* cosTable, const float* sinTable, int n,
                int direction) {
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            const float tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const float ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
    }
    const float sign = direction > 0 ? -1.0f : 1.0f;
    for (int len = 1; len < n; len <<= 1) {
        for (int k = 0; k < len; ++k) {
            const int index = k * n / (2 * len);
            const float wr = cosTable[index];
            const float wi = sign * sinTable[index];
            for (int p = k; p < n; p += 2 * len) {
                const int q = p + len;
                const float tr = re[q] * wr - im[q] * wi;
                const float ti = re[q] * wi + im[q] * wr;
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] += tr;
                im[p] += ti;
            }
        }
    }
}

void FillCosSin(float* cosTable, float* sinTable, int count, int period) {
    for (int j = 0; j < count; ++j) {
        const long double x = 2.0L * kPiExt * static_cast<long double>(j) / period;
        cosTable[j] = static_cast<float>(std::cos(x));
        sinTable[j] = static_cast<float>(std::sin(x));
    }
}

void FillWindow(float* window, int count) {
    for (int i = 0; i < count; ++i) {
        window[i] = static_cast<float>(
            kSqrt2 * std::sin((static_cast<long double>(i) + 0.5L) * kPiExt / 512.0L));
    }
}

void FillInverseTwiddles(float* t1, float* t2) {
    for (int j = 0; j < kHalf; ++j) {
        const long double a = Alpha(j);
        const long double sum = kSqrt2 * (std::sin(a) + std::cos(a));
        const long double diff = kSqrt2 * (std::sin(a) - std::cos(a));
        const bool even = j % 2 == 0;
        t1[j] = static_cast<float>(even ? -sum : sum);
        t2[j] = static_cast<float>(even ? diff : -diff);
    }
}

void FillForwardTwiddles(float* e1, float* e2) {
    for (int k = 0; k < kHalf; ++k) {
        const long double a = Alpha(k);
        const long double sum = kSqrt2 / 1024.0L * (std::sin(a) + std::cos(a));
        const long double diff = kSqrt2 / 1024.0L * (std::sin(a) - std::cos(a));
        const bool even = k % 2 == 0;
        e1[k] = static_cast<float>(even ? -sum : sum);
        e2[k] = static_cast<float>(even ? -diff : diff);
    }
}

int16_t FloatToSample(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
    if (r <= -32768.0f) {
        return -32768;
    }
    if (r >= 32767.0f) {
        return 32767;
    }
    return static_cast<int16_t>(r);
}

} // namespace brev
