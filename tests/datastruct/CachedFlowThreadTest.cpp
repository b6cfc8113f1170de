// test-label: threads
#include "CachedFlow.h"
#include "FlowReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each record carries its writer and sequence number; the pad is filled with one letter per writer
// so that shortened copies can be checked.
struct TRecord
{
	int nWriter;
	int nSeq;
	char pad[32];
};

// Lengths run from 8 to 40 bytes, because seq % 33 adds 0 to 32 pad bytes, so the flow stores
// objects of varying size.
int RecordLength(int seq)
{
	return (int)(2 * sizeof(int)) + seq % 33;
}

TEST(CachedFlowThreads, WritersAppendWhileAReaderReadsAndPops)
{
	const int kWriters = 3;
	const int kPerWriter = 3000;
	CCachedFlow flow(false, 0, 256);

	std::vector<std::thread> writers;
	for (int w = 0; w < kWriters; w++) {
		writers.emplace_back([&flow, w]() {
			for (int seq = 0; seq < kPerWriter; seq++) {
				TRecord record;
				record.nWriter = w;
				record.nSeq = seq;
				memset(record.pad, 'a' + w, sizeof(record.pad));
				ASSERT_GE(flow.Append(&record, RecordLength(seq)), 0);
			}
		});
	}

	std::vector<int> next(kWriters, 0);
	int received = 0;
	bool orderKept = true;
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
	while (received < kWriters * kPerWriter && Clock::now() < deadline) {
		TRecord record;
		int length = reader.GetNext(&record, sizeof(record));
		if (length < 0) {
			std::this_thread::yield();
			continue;
		}
		// The reader's next id must advance by exactly one per object, and each writer's records
		// must arrive in sequence. The last pad byte present must carry that writer's letter.
		if (reader.m_nNextId != received + 1 || record.nWriter < 0 || record.nWriter >= kWriters ||
			record.nSeq != next[record.nWriter] || length != RecordLength(record.nSeq) ||
			(length > (int)(2 * sizeof(int)) && record.pad[length - 2 * sizeof(int) - 1] != 'a' + record.nWriter)) {
			orderKept = false;
			break;
		}
		next[record.nWriter]++;
		received++;
		// Popping each object once it is read keeps the cache small while the writers go on
		// appending.
		if (!flow.PopFront()) {
			orderKept = false;
			break;
		}
	}
	for (std::thread &t : writers) {
		t.join();
	}
	EXPECT_TRUE(orderKept) << "at object " << received;
	EXPECT_EQ(received, kWriters * kPerWriter);
	// The count keeps all 9000 ids handed out although nothing stays cached, so PopFront and
	// GetNext both find nothing.
	EXPECT_EQ(flow.GetCount(), kWriters * kPerWriter);
	EXPECT_FALSE(flow.PopFront());
	TRecord record;
	EXPECT_EQ(reader.GetNext(&record, sizeof(record)), -1);
}

}
