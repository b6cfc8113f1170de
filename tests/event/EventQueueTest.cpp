/*
 * Exercises CEventQueue, which keeps posted events in a fixed ring and sent (synchronous) events
 * on a separate list. PeekEvent hands out every waiting synchronous event, in the order sent,
 * before any posted one, and posted events come out first in, first out. ClearEvent leaves waiting
 * events in place but takes one handler off them. RemoveAll empties the queue and restores its
 * full room.
 */
#include "EventQueue.h"

#include <gtest/gtest.h>

namespace {

CEventHandler *const HANDLER_A = reinterpret_cast<CEventHandler *>(0x1000);
CEventHandler *const HANDLER_B = reinterpret_cast<CEventHandler *>(0x2000);

TEST(EventQueue, RingHoldsOneEventLessThanItsSlots)
{
	CEventQueue queue(2048);
	EXPECT_TRUE(queue.Empty());
	for (int i = 0; i < 2047; i++)
		ASSERT_TRUE(queue.AddPostEvent(HANDLER_A, i, 0, NULL)) << i;
	// A ring of 2048 slots takes only 2047 events, because one slot stays free so a full ring can
	// be told apart from an empty one.
	EXPECT_FALSE(queue.AddPostEvent(HANDLER_A, 2047, 0, NULL));

	CEvent event;
	ASSERT_TRUE(queue.PeekEvent(event));
	EXPECT_EQ(event.m_nEventID, 0);
	// Peeking one event frees exactly one slot, so one more post fits and the next is refused.
	EXPECT_TRUE(queue.AddPostEvent(HANDLER_A, 3000, 0, NULL));
	EXPECT_FALSE(queue.AddPostEvent(HANDLER_A, 3001, 0, NULL));

	// The events come out in the order posted, across the end of the ring.
	for (int i = 1; i < 2047; i++) {
		ASSERT_TRUE(queue.PeekEvent(event));
		ASSERT_EQ(event.m_nEventID, i);
	}
	ASSERT_TRUE(queue.PeekEvent(event));
	EXPECT_EQ(event.m_nEventID, 3000);
	EXPECT_FALSE(queue.PeekEvent(event));
	EXPECT_TRUE(queue.Empty());
}

TEST(EventQueue, SynchronousEventsComeFirstInTheOrderSent)
{
	CEventQueue queue(8);
	int pointee = 0;
	// Both posted events are queued ahead of the sent ones, yet the expected order below puts the
	// sent ones first.
	queue.AddPostEvent(HANDLER_A, 1, 11, &pointee);
	queue.AddPostEvent(HANDLER_B, 2, 22, NULL);
	CSyncEvent first(HANDLER_B, 3, 33, NULL);
	CSyncEvent second(NULL, 4, 44, &pointee);
	queue.AddSyncEvent(&first);
	queue.AddSyncEvent(&second);

	struct Expect {
		CEventHandler *handler;
		int id;
		unsigned int param;
		void *pointer;
		CSyncEvent *sync;
	} expected[] = {
		{HANDLER_B, 3, 33, NULL, &first},
		{NULL, 4, 44, &pointee, &second},
		{HANDLER_A, 1, 11, &pointee, NULL},
		{HANDLER_B, 2, 22, NULL, NULL},
	};
	for (const Expect &e : expected) {
		CEvent event;
		ASSERT_TRUE(queue.PeekEvent(event));
		EXPECT_EQ(event.m_pEventHandler, e.handler);
		EXPECT_EQ(event.m_nEventID, e.id);
		EXPECT_EQ(event.m_dwParam, e.param);
		EXPECT_EQ(event.m_pParam, e.pointer);
		EXPECT_EQ(event.m_pSyncEvent, e.sync);
	}
	CEvent event;
	EXPECT_FALSE(queue.PeekEvent(event));

	// A synchronous event sent after the list ran empty is found again.
	CSyncEvent third(HANDLER_A, 5, 0, NULL);
	// The synchronous list must still take events after it has been drained once.
	queue.AddSyncEvent(&third);
	EXPECT_FALSE(queue.Empty());
	ASSERT_TRUE(queue.PeekEvent(event));
	EXPECT_EQ(event.m_pSyncEvent, &third);
}

TEST(EventQueue, ClearEventTakesTheHandlerOffWaitingEventsOnly)
{
	CEventQueue queue(4);
	CEvent event;
	// Move the ring's indexes so the waiting events wrap round its end.
	for (int i = 0; i < 3; i++) {
		queue.AddPostEvent(HANDLER_A, 100 + i, 0, NULL);
		queue.PeekEvent(event);
	}
	queue.AddPostEvent(HANDLER_A, 1, 0, NULL);
	queue.AddPostEvent(HANDLER_B, 2, 0, NULL);
	queue.AddPostEvent(HANDLER_A, 3, 0, NULL);
	CSyncEvent sync(HANDLER_A, 4, 0, NULL);
	queue.AddSyncEvent(&sync);

	// Events keep their ids and their order, and the sent event's own copy loses the handler too.
	queue.ClearEvent(HANDLER_A);

	CEventHandler *expected[] = {NULL, NULL, HANDLER_B, NULL};
	int ids[] = {4, 1, 2, 3};
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(queue.PeekEvent(event));
		EXPECT_EQ(event.m_nEventID, ids[i]);
		EXPECT_EQ(event.m_pEventHandler, expected[i]) << ids[i];
	}
	EXPECT_EQ(sync.m_Event.m_pEventHandler, nullptr);
}

TEST(EventQueue, RemoveAllForgetsEverything)
{
	CEventQueue queue(4);
	queue.AddPostEvent(HANDLER_A, 1, 0, NULL);
	queue.AddPostEvent(HANDLER_A, 2, 0, NULL);
	queue.RemoveAll();
	EXPECT_TRUE(queue.Empty());
	// After RemoveAll, the four-slot ring again takes three events.
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(queue.AddPostEvent(HANDLER_A, i, 0, NULL));
	EXPECT_FALSE(queue.AddPostEvent(HANDLER_A, 9, 0, NULL));
}

}
