// The vector kernels against their plain forms on random lines, rows, weights and
// phases, 8- and 16-bit.
#include "TransformTest.h"
#include "transform/scale_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace transform_internal;

namespace {

// SSE2 kernels are always compared; AVX2 is added only when MaxKernelLevel() reports level 2 or
// higher, so machines without it test SSE2 alone against the plain form.
std::vector<ScaleKernels const*> FastKernels()
{
    std::vector<ScaleKernels const*> k{KernelsSse2()};
    if (MaxKernelLevel() >= 2)
        k.push_back(KernelsAvx2());
    return k;
}

// Owns a WeightBank and returns it through FreeBank when the holder is destroyed, so banks kept in
// unique_ptrs are released at the end of each test.
struct Bank {
    WeightBank bank{};
    ~Bank() { FreeBank(bank); }
};

// Banks of the cubic table and of filters for a spread of reductions, both forms.
std::vector<std::unique_ptr<Bank>> Banks()
{
    // The first bank comes from the cubic table; then 8 reductions in unpacked and packed form
    // give 16 filter banks, 17 in all.
    std::vector<std::unique_ptr<Bank>> banks;
    CubicTable* cubic = NewCubicTable();
    banks.push_back(std::make_unique<Bank>());
    EXPECT_TRUE(BuildCubicBank(banks.back()->bank, *cubic));
    // The cubic table is released as soon as its bank is built, and only the banks are returned.
    std::free(cubic);
    for (double s : {1.01, 1.25, 2.0, 2.5, 3.0008, 4.0, 7.3, 12.0})
        for (bool packed : {false, true}) {
            TransformSwitches sw(packed, TesseraTransformKernelLevel());
            FilterTable t{};
            EXPECT_TRUE(BuildFilterTable(t, s));
            banks.push_back(std::make_unique<Bank>());
            EXPECT_TRUE(BuildFilterBank(banks.back()->bank, t, packed));
            // The filter table is freed once its bank exists; only the bank is used afterwards.
            FreeFilterTable(t);
        }
    return banks;
}

// About one draw in four is forced to 0 or max, so saturation at both ends is exercised; the rest
// are uniform over 0..max.
template <typename T>
std::vector<T> RandomSamples(std::mt19937& rng, size_t n, unsigned max)
{
    std::vector<T> v(n);
    for (auto& x : v)
        x = static_cast<T>(rng() % 4 == 0 ? (rng() % 2 ? max : 0) : rng() % (max + 1)); // many extremes
    return v;
}

} // namespace

TEST(ScaleKernels, HorizontalLinesMatchThePlainForm)
{
    std::mt19937 rng(1);
    for (auto const& b : Banks()) {
        WeightBank const& bank = b->bank;
        for (int trial = 0; trial < 8; ++trial) {
            // count is 1..300, each first index is 0..499 and each phase is the low byte of a
            // draw; reach is the farthest first plus bank.stride, and the lines carry 16 extra
            // samples beyond it.
            const int count = 1 + rng() % 300;
            std::vector<int32_t> first(count);
            std::vector<uint8_t> phase(count);
            int reach = 0;
            for (int k = 0; k < count; ++k) {
                phase[k] = static_cast<uint8_t>(rng());
                first[k] = static_cast<int32_t>(rng() % 500);
                reach = std::max(reach, first[k] + bank.stride);
            }
            const auto line8 = RandomSamples<uint8_t>(rng, reach + 16, 255);
            const auto line16 = RandomSamples<uint16_t>(rng, reach + 16, 65535);
            std::vector<uint8_t> want8(count);
            std::vector<uint16_t> want16(count);
            // The plain kernels give the reference, and every fast kernel must reproduce it
            // exactly for both depths.
            KernelsPlain()->hline8(line8.data(), first.data(), phase.data(), count, bank, want8.data());
            KernelsPlain()->hline16(line16.data(), first.data(), phase.data(), count, bank, want16.data());
            for (ScaleKernels const* k : FastKernels()) {
                std::vector<uint8_t> got8(count);
                std::vector<uint16_t> got16(count);
                k->hline8(line8.data(), first.data(), phase.data(), count, bank, got8.data());
                k->hline16(line16.data(), first.data(), phase.data(), count, bank, got16.data());
                ASSERT_EQ(got8, want8);
                ASSERT_EQ(got16, want16);
            }
        }
    }
}

TEST(ScaleKernels, VerticalRowsMatchThePlainForm)
{
    std::mt19937 rng(2);
    for (auto const& b : Banks()) {
        WeightBank const& bank = b->bank;
        for (int trial = 0; trial < 6; ++trial) {
            // One random phase per trial; its tap count and its weight row, which starts p times
            // bank.stride into bank.w, are used.
            const int p = rng() % 256, taps = bank.taps[p];
            const int16_t* w = bank.w + static_cast<size_t>(p) * bank.stride;
            const int width = 1 + rng() % 300;
            // stride8 counts samples with 0..7 of padding, while stride16 is twice a sample count,
            // so a width of 10 with padding 3 gives 26 and rows16 holds 13 samples per tap.
            const long stride8 = width + rng() % 8, stride16 = 2 * (width + rng() % 8);
            const auto rows8 = RandomSamples<uint8_t>(rng, stride8 * taps, 255);
            const auto rows16 = RandomSamples<uint16_t>(rng, stride16 / 2 * taps, 65535);
            std::vector<uint8_t> want8(width), got8(width);
            std::vector<uint16_t> want16(width), got16(width);
            KernelsPlain()->vrow8(rows8.data(), stride8, w, taps, bank.round, width, want8.data());
            // vrow16 is also given the phase's weight sum, which vrow8 does not take.
            KernelsPlain()->vrow16(rows16.data(), stride16, w, taps, bank.round, bank.sum[p], width, want16.data());
            for (ScaleKernels const* k : FastKernels()) {
                k->vrow8(rows8.data(), stride8, w, taps, bank.round, width, got8.data());
                k->vrow16(rows16.data(), stride16, w, taps, bank.round, bank.sum[p], width, got16.data());
                ASSERT_EQ(got8, want8);
                ASSERT_EQ(got16, want16);
            }
        }
    }
}

TEST(ScaleKernels, RotationWalkMatchesThePlainForm)
{
    std::mt19937 rng(3);
    CubicTable* cubic = NewCubicTable();
    const int size = 256;
    const auto src = RandomSamples<uint8_t>(rng, size * size, 255);
    for (int trial = 0; trial < 60; ++trial) {
        const int count = 1 + rng() % 60, rows = 1 + rng() % 60; // steps below 0.9: reach below 108
        // Steps are fixed point with 16 fractional bits: the range -58982..58981 is within about
        // plus or minus 0.9 of a pixel per column or row.
        const int colStepX = static_cast<int>(rng() % 117964) - 58982,
                  colStepY = static_cast<int>(rng() % 117964) - 58982;
        const int rowStepX = static_cast<int>(rng() % 117964) - 58982,
                  rowStepY = static_cast<int>(rng() % 117964) - 58982;
        // start in the middle so that every 4 x 4 neighbourhood stays inside
        const int sx0 = (128 << 16) + static_cast<int>(rng() % 65536),
                  sy0 = (128 << 16) + static_cast<int>(rng() % 65536);
        // A destination step of 1 or 2 and 3 extra bytes per row leave gaps, and both buffers
        // start at zero, so a kernel writing outside its pixels shows up as a mismatch.
        const int dstStep = 1 + rng() % 2;
        const int dstRowStride = dstStep * count + 3;
        std::vector<uint8_t> want(dstRowStride * rows, 0), got(dstRowStride * rows, 0);
        const PlaneView<const uint8_t> source{src.data(), 1, size};
        const PlaneWalk walk{{sx0, sy0}, {colStepX, colStepY}, {rowStepX, rowStepY}, count, rows};
        KernelsPlain()->rotate8(PlaneView<uint8_t>{want.data(), dstStep, dstRowStride}, source, walk, cubic);
        for (ScaleKernels const* k : FastKernels()) {
            // got is zeroed again before each fast kernel so that no kernel can pass on bytes
            // written by the previous one.
            std::fill(got.begin(), got.end(), 0);
            k->rotate8(PlaneView<uint8_t>{got.data(), dstStep, dstRowStride}, source, walk, cubic);
            ASSERT_EQ(got, want) << "trial " << trial;
        }
    }
    std::free(cubic);
}

TEST(ScaleKernels, GatherAndScatterMatchThePlainForm)
{
    std::mt19937 rng(4);
    for (int step : {1, 2, 3, 4, 5})
        for (int count : {0, 1, 15, 16, 17, 18, 33, 100, 257}) {
            const auto src = RandomSamples<uint8_t>(rng, static_cast<size_t>(count) * step + 1, 255);
            std::vector<uint8_t> want(count), got(count);
            KernelsPlain()->gather8(want.data(), src.data(), step, count);
            for (ScaleKernels const* k : FastKernels()) {
                k->gather8(got.data(), src.data(), step, count);
                ASSERT_EQ(got, want) << "step " << step << " count " << count;
            }
            const auto samples = RandomSamples<uint8_t>(rng, count, 255);
            // The destination starts random, so bytes between the written positions must survive
            // scatter8; each fast kernel works on its own copy of the starting bytes and must
            // leave exactly the plain result.
            std::vector<uint8_t> wantDst = RandomSamples<uint8_t>(rng, static_cast<size_t>(count) * step + 1, 255);
            std::vector<uint8_t> gotDst = wantDst;
            KernelsPlain()->scatter8(wantDst.data(), step, samples.data(), count);
            for (ScaleKernels const* k : FastKernels()) {
                std::vector<uint8_t> d = gotDst;
                k->scatter8(d.data(), step, samples.data(), count);
                ASSERT_EQ(d, wantDst) << "step " << step << " count " << count;
            }
        }
}
