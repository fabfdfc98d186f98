/*
 * Exercises the lock registry, recursive locking across threads, and the thread start and priority
 * wrappers declared with the locks. OsalLockCount is read before and after each change, so the
 * checks hold whatever locks other code has already registered. Host refusals are scripted through
 * g_HostRuntime and g_HostProcess.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "osal/lock.h"
#include "support/hostfake.h"

TEST(Lock, DestroyingTheMiddleOfThreeLeavesTheOthersRegisteredAndUsable) {
    OsalLockInit();
    u32 nBefore = OsalLockCount();
    OsalLock* a = OsalLockCreate();
    OsalLock* b = OsalLockCreate();
    OsalLock* c = OsalLockCreate();
    ASSERT_TRUE(a && b && c);
    // Each create registers exactly one lock, and each destroy removes exactly its own.
    EXPECT_EQ(OsalLockCount(), nBefore + 3);

    OsalLockDestroy(b);
    EXPECT_EQ(OsalLockCount(), nBefore + 2);
    OsalLockEnter(a);
    OsalLockEnter(c);
    OsalLockLeave(c);
    OsalLockLeave(a);

    // Destroying null does nothing and leaves the count alone.
    OsalLockDestroy(nullptr);
    EXPECT_EQ(OsalLockCount(), nBefore + 2);
    OsalLockDestroy(a);
    OsalLockDestroy(c);
    EXPECT_EQ(OsalLockCount(), nBefore);
}

TEST(Lock, InitialisersRunOnceAndKeepTheRegistry) {
    OsalLockInit();
    OsalLock* pLock = OsalLockCreate();
    u32 nCount = OsalLockCount();
    // Neither OsalInit nor repeated OsalLockInit calls may clear the registry while a lock created
    // earlier is still in it.
    OsalInit();
    OsalLockInit();
    OsalLockInit();
    EXPECT_EQ(OsalLockCount(), nCount);
    OsalLockDestroy(pLock);
}

TEST(Lock, RuntimeHeapRefusalGivesNullAndLeavesTheRegistry) {
    HostGuard guard;
    OsalLockInit();
    u32 nBefore = OsalLockCount();
    g_HostRuntime.pfnAlloc = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(OsalLockCreate(), nullptr);
    // A refused allocation must register nothing.
    EXPECT_EQ(OsalLockCount(), nBefore);
}

TEST(LockThreads, RecursiveEntryHoldsOtherThreadsOutUntilTheLastLeave) {
    OsalLockInit();
    OsalLock* pLock = OsalLockCreate();
    std::atomic<int> nStage{0};
    OsalLockEnter(pLock);
    OsalLockEnter(pLock);
    std::thread other([&] {
        nStage = 1;
        OsalLockEnter(pLock);
        nStage = 2;
        OsalLockLeave(pLock);
    });
    while (nStage.load() == 0) std::this_thread::yield();
    OsalLockLeave(pLock);
    // A bounded wait: if the first leave had released the lock, the other thread would most likely
    // have reached stage 2 by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(nStage.load(), 1) << "one leave of two released the lock";
    OsalLockLeave(pLock);
    other.join();
    EXPECT_EQ(nStage.load(), 2);
    OsalLockDestroy(pLock);
}

static std::atomic<int> s_nThreadRan;

TEST(LockThreads, ThreadCreateRunsTheStartFunctionWithItsArgument) {
    s_nThreadRan = 0;
    // Static, so the argument stays valid however late the new thread reads it.
    static int nArgument = 42;
    // OsalThreadCreate returns true on failure.
    bool bFailed = OsalThreadCreate([](void* p) { s_nThreadRan = *(int*)p; }, 4096, &nArgument);
    ASSERT_FALSE(bFailed);
    // Polls for about five seconds at most for the thread to run.
    for (int i = 0; i < 5000 && s_nThreadRan.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s_nThreadRan.load(), 42);
}

TEST(Lock, ThreadCreateReportsARefusedStart) {
    HostGuard guard;
    g_HostProcess.pfnThreadStart = [](HOST_THREAD_START, u32, void*) { return true; };
    EXPECT_TRUE(OsalThreadCreate([](void*) {}, 0, nullptr));
}

TEST(Lock, PriorityReadsBackWhatWasSet) {
    int nOld = OsalThreadGetPriority();
    // Setting the priority may be refused; either way, the level read back must match the outcome.
    if (OsalThreadSetPriority(THREAD_PRIORITY_BELOW_NORMAL)) EXPECT_EQ(OsalThreadGetPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    else EXPECT_EQ(OsalThreadGetPriority(), nOld);
}
