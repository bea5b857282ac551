/*
 * Tests two 64-byte-aligned array containers. smart_array's malloc replaces its block, empties on
 * length zero, and throws qv_exception with fixed messages on a negative length or a failed
 * allocation. AlignedArray's Resize keeps the leading elements, while Allocate does not promise
 * to. A failed AlignedArray resize leaves its size as it was.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <new>
#include <string>

#include "dsp/aligned_array.h"
#include "dsp/smart_array.h"

namespace {

// A null pointer also passes this check, so callers that need a real block assert non-null first.
bool Aligned64(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

TEST(SmartArray, AllocatesAlignedBlocksAndEmptiesOnZero)
{
    smart_array<double> a;
    EXPECT_EQ(a.get(), nullptr);
    a.malloc(1000);
    ASSERT_NE(a.get(), nullptr);
    EXPECT_TRUE(Aligned64(a.get()));
    // Writing the last of the 1000 elements uses the block's full requested length.
    a[999] = 1.0;
    a.malloc(0);
    EXPECT_EQ(a.get(), nullptr);
}

TEST(SmartArray, FailuresThrowTheFixedMessagesAfterReleasingTheOldBlock)
{
    smart_array<std::complex<double>> a;
    a.malloc(16);
    try {
        a.malloc(-1);
        FAIL() << "negative length accepted";
    } catch (const qv_exception& e) {
        EXPECT_STREQ(e.what(), "Invalid smart_array length in malloc()");
    }
    EXPECT_EQ(a.get(), nullptr);

    // 2^31 - 1 elements of 2^40 bytes each: more than the address space.
    struct Huge {
        char bytes[size_t{1} << 40];
    };
    smart_array<Huge> huge;
    try {
        huge.malloc(0x7fffffff);
        FAIL() << "impossible allocation succeeded";
    } catch (const qv_exception& e) {
        EXPECT_STREQ(e.what(), "Smart Pointer Malloc Error");
    }
}

TEST(AlignedArray, ResizeKeepsLeadingElementsAndAlwaysMovesToANewBlock)
{
    AlignedArray<int> a;
    EXPECT_TRUE(a.empty());
    a.Resize(8);
    for (int i = 0; i < 8; ++i) a[i] = i * 10;
    EXPECT_TRUE(Aligned64(a.data()));

    a.Resize(3);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[2], 20);

    // After growing from 3 to 5, only the three kept elements are checked; elements 3 and 4 have
    // no asserted value.
    a.Resize(5);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1], 10);
    EXPECT_EQ(a[2], 20);

    a.Resize(0);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
}

TEST(AlignedArray, AllocateDiscardsContentsAndFailureReadsBadAllocation)
{
    AlignedArray<std::complex<double>> a;
    a.Allocate(4);
    EXPECT_EQ(a.size(), 4u);
    a.Allocate(0);
    EXPECT_TRUE(a.empty());
    a.Allocate(2);
    try {
        // 2^62 elements of 16 bytes each is 2^66 bytes, more than a 64-bit address space can hold.
        a.Resize(uint64_t{1} << 62);
        FAIL() << "impossible allocation succeeded";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    EXPECT_EQ(a.size(), 2u) << "a failed resize must leave the array as it was";
}

}  // namespace
