// DArray: growth across blocks, sparse and variable-size appends, flat copies, and the rollback
// of a failed multi-block append.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/darray.h"
#include "osal/memory.h"
#include "support/hostfake.h"

namespace {

struct Elem12 {
    u32 a, b, c;
};

u8* Data(DArrayBlock* pBlock) { return (u8*)(pBlock + 1); }

Elem12* Get12(DArray* pArray, u32 i) {
    void* p = nullptr;
    EXPECT_EQ(DArrayGet(pArray, i, nullptr, &p), 0u);
    return (Elem12*)p;
}

u32 AppendVar(DArray* pArray, const std::vector<u8>& payload) {
    u32 nSize = (u32)payload.size();
    void* p = nullptr;
    u32 nResult = DArrayGet(pArray, pArray->nCount, &nSize, &p);
    if (nResult == 0) memcpy(p, payload.data(), payload.size());
    return nResult;
}

std::vector<u8> Bytes(u32 n, u8 first) {
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; i++) v[i] = (u8)(first + i);
    return v;
}

}  // namespace

TEST(DArray, FixedSizeFillsBlocksOf333TwelveByteElementsAndKeepsAddresses) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    DArray a;
    DArrayInit(&a, sizeof(Elem12));
    EXPECT_EQ(a.nBlockSize, 4000u);
    EXPECT_EQ(a.pFirstBlock, nullptr);

    // The first element opens the first block and lies at its start.
    Elem12* p0 = Get12(&a, 0);
    ASSERT_NE(a.pFirstBlock, nullptr);
    EXPECT_EQ(a.pFirstBlock, a.pLastBlock);
    EXPECT_EQ((u8*)p0, Data(a.pFirstBlock));
    EXPECT_STREQ(MemBlockName(a.pFirstBlock), "DArray block");

    std::vector<Elem12*> addr{p0};
    for (u32 i = 1; i < 333; i++) addr.push_back(Get12(&a, i));
    for (u32 i = 0; i < 333; i++) *addr[i] = {i, i * 7, ~i};
    EXPECT_EQ(a.pFirstBlock, a.pLastBlock);
    EXPECT_EQ(a.pFirstBlock->nUsed, 3996u);
    EXPECT_EQ(a.pFirstBlock->nCount, 333u);

    // Element 333 does not fit the 4 bytes left: it starts a second block.
    Elem12* p333 = Get12(&a, 333);
    ASSERT_NE(a.pFirstBlock, a.pLastBlock);
    EXPECT_EQ(a.pFirstBlock->pNext, a.pLastBlock);
    EXPECT_EQ((u8*)p333, Data(a.pLastBlock));
    EXPECT_EQ(a.pFirstBlock->nUsed, 3996u);  // the tail stays unused
    EXPECT_EQ(a.nCount, 334u);
    EXPECT_EQ(a.nTotalBytes, 334u * 12);

    // Lookups find the same, unmoved elements and report the element size.
    for (u32 i = 0; i < 333; i++) {
        void* p;
        u32 nSize = 0;
        ASSERT_EQ(DArrayGet(&a, i, &nSize, &p), 0u);
        ASSERT_EQ(p, addr[i]);
        ASSERT_EQ(nSize, 12u);
        ASSERT_EQ(addr[i]->b, i * 7);
    }
    EXPECT_EQ(Get12(&a, 333), p333);

    DArrayFree(&a);
    EXPECT_EQ(a.nCount, 0u);
    EXPECT_EQ(a.nTotalBytes, 0u);
    EXPECT_EQ(a.pFirstBlock, nullptr);
    EXPECT_EQ(a.pLastBlock, nullptr);
    EXPECT_EQ(a.nElementSize, 12u);
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(DArray, SparseAppendGrowsToTheIndexAcrossBlocks) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    DArray a;
    DArrayInit(&a, sizeof(Elem12));

    // Index 10 on an empty array: 11 elements, the address of element 10.
    void* p10;
    ASSERT_EQ(DArrayGet(&a, 10, nullptr, &p10), 0u);
    EXPECT_EQ(a.nCount, 11u);
    EXPECT_EQ(a.nTotalBytes, 132u);
    EXPECT_EQ((u8*)p10, Data(a.pFirstBlock) + 120);

    // Index 999: 989 more elements fill the first block to 333 and two more, and open a
    // fourth for element 999 (333 per block).
    void* p999;
    ASSERT_EQ(DArrayGet(&a, 999, nullptr, &p999), 0u);
    EXPECT_EQ(a.nCount, 1000u);
    EXPECT_EQ(a.nTotalBytes, 12000u);
    std::vector<u32> counts;
    for (DArrayBlock* b = a.pFirstBlock; b; b = b->pNext) counts.push_back(b->nCount);
    EXPECT_EQ(counts, (std::vector<u32>{333, 333, 333, 1}));
    EXPECT_EQ((u8*)p999, Data(a.pLastBlock));
    EXPECT_EQ(Get12(&a, 10), p10);
    EXPECT_EQ((u8*)Get12(&a, 998), Data(a.pFirstBlock->pNext->pNext) + 332 * 12);

    // A fixed-size copy is the used bytes of each block back to back.
    for (u32 i = 0; i < 1000; i++) *Get12(&a, i) = {i, 0, 0};
    EXPECT_EQ(DArrayCopyOutBytes(&a), 12000u);
    std::vector<Elem12> flat(1000);
    DArrayCopyOut(&a, flat.data());
    for (u32 i = 0; i < 1000; i++) ASSERT_EQ(flat[i].a, i);

    DArrayFree(&a);
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(DArray, VariableSizeElementsKeepTheirLengthsAndCopyOutWithoutPrefixes) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    DArray a;
    DArrayInit(&a, 0);

    // 8 and 12 payload bytes: 28 bytes stored, 20 copied out back to back.
    ASSERT_EQ(AppendVar(&a, Bytes(8, 1)), 0u);
    ASSERT_EQ(AppendVar(&a, Bytes(12, 100)), 0u);
    EXPECT_EQ(a.nTotalBytes, 28u);
    EXPECT_EQ(DArrayCopyOutBytes(&a), 20u);
    std::vector<u8> flat(21, 0xEE);
    DArrayCopyOut(&a, flat.data());
    std::vector<u8> expect = Bytes(8, 1);
    std::vector<u8> second = Bytes(12, 100);
    expect.insert(expect.end(), second.begin(), second.end());
    expect.push_back(0xEE);  // nothing written past the 20 bytes
    EXPECT_EQ(flat, expect);

    // Odd lengths put later prefixes off 4-byte alignment; a payload that no longer fits the
    // block goes whole into the next one.
    ASSERT_EQ(AppendVar(&a, Bytes(5, 50)), 0u);
    ASSERT_EQ(AppendVar(&a, Bytes(3, 60)), 0u);
    ASSERT_EQ(AppendVar(&a, Bytes(3940, 0)), 0u);  // 28 + 9 + 7 + 3944 = 3988 bytes
    EXPECT_EQ(a.pFirstBlock, a.pLastBlock);
    ASSERT_EQ(AppendVar(&a, Bytes(9, 70)), 0u);  // 13 more do not fit the 12 left
    ASSERT_NE(a.pFirstBlock, a.pLastBlock);
    EXPECT_EQ(a.pFirstBlock->nUsed, 3988u);
    EXPECT_EQ(a.pLastBlock->nCount, 1u);

    const std::vector<std::vector<u8>> all = {Bytes(8, 1),    Bytes(12, 100), Bytes(5, 50),
                                              Bytes(3, 60),   Bytes(3940, 0), Bytes(9, 70)};
    for (u32 i = 0; i < all.size(); i++) {
        void* p;
        u32 nSize = 0;
        ASSERT_EQ(DArrayGet(&a, i, &nSize, &p), 0u);
        ASSERT_EQ(nSize, all[i].size()) << "element " << i;
        ASSERT_EQ(memcmp(p, all[i].data(), nSize), 0) << "element " << i;
    }
    EXPECT_EQ(DArrayCopyOutBytes(&a), 8u + 12 + 5 + 3 + 3940 + 9);

    DArrayFree(&a);
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(DArray, RequestsThatCannotBeMetLeaveTheArrayAlone) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    DArray fixed, var;
    DArrayInit(&fixed, 4001);
    DArrayInit(&var, 0);
    void* p = nullptr;
    u32 nSize = 3997;

    EXPECT_EQ(DArrayGet(&fixed, 0, nullptr, &p), 1u);  // larger than a block
    EXPECT_EQ(DArrayGet(&var, 0, &nSize, &p), 1u);     // 3997 + 4 > 4000
    EXPECT_EQ(DArrayGet(&var, 0, nullptr, &p), 1u);    // no payload length
    nSize = 4;
    EXPECT_EQ(DArrayGet(&var, 1, &nSize, &p), 1u);     // past the end
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(fixed.nCount + var.nCount + fixed.nTotalBytes + var.nTotalBytes, 0u);
    EXPECT_EQ(var.pFirstBlock, nullptr);

    DArray u32s;
    DArrayInit(&u32s, 4);
    EXPECT_EQ(DArrayGet(&u32s, 0xFFFFFFFFu, nullptr, &p), 1u);  // 16 GiB of elements
    EXPECT_EQ(u32s.pFirstBlock, nullptr);

    nSize = 3996;  // exactly one block
    EXPECT_EQ(DArrayGet(&var, 0, &nSize, &p), 0u);
    DArrayFree(&var);
    EXPECT_EQ(LiveBlocks(), nLive);
}

// A failed append gives back the blocks it took and restores the old last block's header, so
// the array is exactly as before; the next append then works normally.
TEST(DArray, FailedMultiBlockAppendRollsBackExactly) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();

    struct Case {
        u32 nBefore;  // elements already there (0: empty array)
        u32 nFail;    // heap request refused during the append (1-based)
    };
    for (Case c : {Case{0, 1}, Case{0, 2}, Case{0, 3}, Case{100, 1}, Case{100, 2}, Case{400, 2}}) {
        SCOPED_TRACE(testing::Message() << c.nBefore << " before, request " << c.nFail << " refused");
        DArray a;
        DArrayInit(&a, sizeof(Elem12));
        for (u32 i = 0; i < c.nBefore; i++) *Get12(&a, i) = {i, i, i};
        const DArray before = a;
        DArrayBlock lastBefore = {};
        if (a.pLastBlock) lastBefore = *a.pLastBlock;
        const u32 nLiveBefore = LiveBlocks();

        // Three new blocks' worth of elements past the end.
        FailingHeap::Install(c.nFail);
        void* p = nullptr;
        u32 nResult = DArrayGet(&a, c.nBefore + 900, nullptr, &p);
        FailingHeap::Remove();
        EXPECT_EQ(nResult, 1u);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
        if (a.pLastBlock) {
            EXPECT_EQ(memcmp(a.pLastBlock, &lastBefore, sizeof lastBefore), 0);
        }
        EXPECT_EQ(LiveBlocks(), nLiveBefore);

        ASSERT_EQ(DArrayGet(&a, c.nBefore + 900, nullptr, &p), 0u);
        EXPECT_EQ(a.nCount, c.nBefore + 901);
        for (u32 i = 0; i < c.nBefore; i++) ASSERT_EQ(Get12(&a, i)->a, i);
        DArrayFree(&a);
        EXPECT_EQ(LiveBlocks(), nLive);
    }
}
