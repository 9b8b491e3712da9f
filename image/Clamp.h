// Clamping of integer results into a sample range (internal, header-only). The
// kernels' rounding is done before the clamp; these only saturate.
#pragma once

// v limited to [0, max].
constexpr int ClampToRange(int v, int max)
{
    return v < 0 ? 0 : v > max ? max : v;
}

// v limited to an 8-bit sample, [0, 255].
constexpr unsigned char ClampToByte(int v)
{
    return static_cast<unsigned char>(ClampToRange(v, 255));
}

// v limited to a 16-bit sample, [0, 65535].
constexpr unsigned short ClampToWord(int v)
{
    return static_cast<unsigned short>(ClampToRange(v, 65535));
}
