#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "osal/event.h"
#include "support/hostfake.h"

namespace {

TEST(EventThreads, WakesOneWaitPerSignalledSpell) {
    HostGuard guard;
    OsalEvent* pEvent = OsalEventCreate();
    ASSERT_NE(pEvent, nullptr);

    // Signalled before the wait: the wait returns at once. Two sets make one wake.
    OsalEventSet(pEvent);
    OsalEventSet(pEvent);
    EXPECT_EQ(OsalEventWait(pEvent), 0u);

    // The flag was cleared: a waiter now blocks until the next set.
    std::atomic<u32> nWoken{0};
    std::thread waiter([&] {
        OsalEventWait(pEvent);
        nWoken++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(nWoken.load(), 0u);
    OsalEventSet(pEvent);
    waiter.join();
    EXPECT_EQ(nWoken.load(), 1u);
    OsalEventDestroy(pEvent);
    OsalEventDestroy(nullptr);
}

TEST(Event, RefusedRuntimeHeapGivesNoEvent) {
    HostGuard guard;
    g_HostRuntime.pfnAlloc = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(OsalEventCreate(), nullptr);
}

}  // namespace
