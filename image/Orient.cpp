// COrient: the eight turns as 2 x 2 matrices of -1, 0 and 1 that map a result
// position (x, y) to the source position it takes (column, row), up to an offset;
// composition and inversion are products and transposes of these matrices. The pixel
// copies are in orient_kernels.cpp.
#include "image/Orient.h"

#include "image/orient_kernels.h"

#include <memory>

namespace {

using Turn = COrient::Turn;

// column = a * x + b * y, row = c * x + d * y (plus the offset that keeps the
// positions inside the source).
struct TurnMatrix {
    int a, b, c, d;
};

// clang-format off
constexpr struct {
    Turn turn;
    TurnMatrix matrix;
    int exifOrientation; // the stored orientation this turn makes upright
} kTurns[] = {
    {Turn::Identity,      { 1,  0,  0,  1}, 1},
    {Turn::FlipLeftRight, {-1,  0,  0,  1}, 2},
    {Turn::Rotate180,     {-1,  0,  0, -1}, 3},
    {Turn::FlipTopBottom, { 1,  0,  0, -1}, 4},
    {Turn::Transpose,     { 0,  1,  1,  0}, 5},
    {Turn::Rotate90,      { 0,  1, -1,  0}, 6},
    {Turn::Transverse,    { 0, -1, -1,  0}, 7},
    {Turn::Rotate270,     { 0, -1,  1,  0}, 8},
};
// clang-format on

TurnMatrix MatrixOf(Turn turn)
{
    for (auto const& t : kTurns)
        if (t.turn == turn)
            return t.matrix;
    return kTurns[0].matrix;
}

Turn TurnOf(TurnMatrix m)
{
    for (auto const& t : kTurns)
        if (t.matrix.a == m.a && t.matrix.b == m.b && t.matrix.c == m.c && t.matrix.d == m.d)
            return t.turn;
    return Turn::Identity;
}

} // namespace

COrient::Turn COrient::FromExifOrientation(int orientation)
{
    for (auto const& t : kTurns)
        if (t.exifOrientation == orientation)
            return t.turn;
    return Turn::Identity;
}

int COrient::ToExifOrientation(Turn turn)
{
    for (auto const& t : kTurns)
        if (t.turn == turn)
            return t.exifOrientation;
    return 1;
}

COrient::Turn COrient::Then(Turn first, Turn second)
{
    // The result of `second` takes position M2 p from the intermediate image, which
    // takes M1 (M2 p) from the source: the product M1 M2.
    const TurnMatrix m1 = MatrixOf(first), m2 = MatrixOf(second);
    return TurnOf(
        {m1.a * m2.a + m1.b * m2.c, m1.a * m2.b + m1.b * m2.d, m1.c * m2.a + m1.d * m2.c, m1.c * m2.b + m1.d * m2.d});
}

COrient::Turn COrient::Inverse(Turn turn)
{
    const TurnMatrix m = MatrixOf(turn); // orthogonal: the inverse is the transpose
    return TurnOf({m.a, m.c, m.b, m.d});
}

bool COrient::SwapsSides(Turn turn)
{
    return MatrixOf(turn).a == 0;
}

CImage* COrient::Apply(CImage const& image, Turn turn)
{
    return Apply(image, turn, 1);
}

CImage* COrient::Apply(CImage const& image, Turn turn, unsigned threads)
{
    const bool swap = SwapsSides(turn);
    const int width = swap ? image.Height() : image.Width();
    const int height = swap ? image.Width() : image.Height();
    std::unique_ptr<CImage> result(new CImage(image.GetMode(), width, height, image.GetDpi()));
    result->SetLut(image.GetLut());
    result->SetMaskColor(image.GetMaskColor());
    const unsigned char* source = image.StoreRow(0);
    unsigned char* target = result->StoreRow(0);
    if (!source || !target)
        return result.release();
    const size_t pixelBytes = image.StoreRowBytes() / static_cast<size_t>(image.Width());
    orient::TurnThreaded(
        {source, orient::WalkOf(turn, image.Width(), image.Height(), pixelBytes), target, width, height, pixelBytes},
        threads);
    return result.release();
}
