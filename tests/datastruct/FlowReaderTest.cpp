/*
 * Tests CFlowReader, which reads a flow's objects in order from a next id, either into a caller's
 * buffer or into a package's window. CMemoryFlow is a test flow that counts its get calls and can
 * be told to fail some. CCachedFlow is a flow whose communication phase can change. A negative
 * GetNext result means nothing was read, and the reader then keeps its next id so that the same
 * object is asked for again. A new phase on the flow sends the reader back to the first object of
 * that phase.
 */
#include "CachedFlow.h"
#include "FlowReader.h"
#include "MemoryFlow.h"
#include "Package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Shows a negative result as "<n>", so that -1 and -2 can be told apart from object text.
std::string Next(CFlowReader &reader)
{
	char buffer[256];
	int length = reader.GetNext(buffer, sizeof(buffer));
	return length < 0 ? "<" + std::to_string(length) + ">" : std::string(buffer, length);
}

std::string Obj(int i)
{
	return "object-" + std::to_string(i);
}

TEST(FlowReader, WaitsAtAStartIdBeyondTheCount)
{
	CMemoryFlow flow;
	for (int i = 0; i < 3; i++) {
		flow.Add(Obj(i));
	}
	CFlowReader reader;
	// Attaching past the flow's count succeeds. Object 5 is read only once it exists, and each -1
	// before that leaves m_nNextId at 5.
	EXPECT_EQ(reader.AttachFlow(&flow, 5), 0);
	for (int i = 3; i < 6; i++) {
		EXPECT_EQ(Next(reader), "<-1>");
		EXPECT_EQ(reader.m_nNextId, 5);
		flow.Add(Obj(i));
	}
	EXPECT_EQ(Next(reader), Obj(5));
	EXPECT_EQ(reader.m_nNextId, 6);
	EXPECT_EQ(Next(reader), "<-1>");
	flow.Add(Obj(6));
	EXPECT_EQ(Next(reader), Obj(6));
}

TEST(FlowReader, NewPhaseRestartsAtTheFirstObject)
{
	CCachedFlow flow(false, 0, 100);
	for (int i = 0; i < 4; i++) {
		flow.Append(const_cast<char *>(Obj(i).c_str()), (int)Obj(i).size());
	}
	CFlowReader reader;
	reader.AttachFlow(&flow, 2);
	EXPECT_EQ(Next(reader), Obj(2));

	// After the phase change the reader starts over at id 0, so the first object appended in phase
	// 3 comes next, not object 3.
	flow.SetCommPhaseNo(3);
	std::string fresh = "fresh";
	flow.Append(&fresh[0], (int)fresh.size());
	EXPECT_EQ(Next(reader), "fresh");
	EXPECT_EQ(reader.m_nCommPhaseNo, 3);
	EXPECT_EQ(Next(reader), "<-1>");

	// Also for a reader attached far ahead in the old phase.
	CFlowReader ahead;
	// Attached at 50 in phase 3; when phase 4 starts, its next id drops to 0 even though no object
	// exists yet.
	ahead.AttachFlow(&flow, 50);
	flow.SetCommPhaseNo(4);
	EXPECT_EQ(Next(ahead), "<-1>");
	EXPECT_EQ(ahead.m_nNextId, 0);
	flow.Append(&fresh[0], (int)fresh.size());
	EXPECT_EQ(Next(ahead), "fresh");
}

TEST(FlowReader, FailedGetIsAskedForAgain)
{
	CMemoryFlow flow;
	flow.Add(Obj(0));
	flow.Add(Obj(1));
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	EXPECT_EQ(Next(reader), Obj(0));
	// The next two gets fail: one through the buffer GetNext, which returns -2, and one through
	// the package GetNext.
	flow.m_nFailGets = 2;
	EXPECT_EQ(Next(reader), "<-2>");
	EXPECT_EQ(reader.m_nNextId, 1);

	CPackage package;
	package.ConstructAllocate(100, 0);
	package.AllocateMax();
	EXPECT_FALSE(reader.GetNext(&package));
	EXPECT_EQ(reader.m_nNextId, 1);
	// A failed read leaves the package's 100-byte window as it was.
	EXPECT_EQ(package.m_pTail - package.m_pHead, 100);

	EXPECT_EQ(Next(reader), Obj(1));
	// Four gets: object 0, the two failures, and object 1 on the retry.
	EXPECT_EQ(flow.m_nGets, 4);
}

TEST(FlowReader, UnattachedReaderReadsNothing)
{
	CFlowReader reader;
	EXPECT_EQ(reader.DetachFlow(), nullptr);
	EXPECT_EQ(Next(reader), "<-1>");
	CPackage package;
	package.ConstructAllocate(100, 0);
	package.AllocateMax();
	EXPECT_FALSE(reader.GetNext(&package));

	CMemoryFlow flow;
	flow.m_nCommPhaseNo = 6;
	flow.Add(Obj(0));
	flow.Add(Obj(1));
	reader.AttachFlow(&flow, 1);
	// Attaching copies the flow's phase number into the reader.
	EXPECT_EQ(reader.m_nCommPhaseNo, 6);
	EXPECT_EQ(reader.DetachFlow(), &flow);
	EXPECT_EQ(Next(reader), "<-1>");
	EXPECT_EQ(reader.m_nNextId, 1);
	EXPECT_EQ(reader.m_nCommPhaseNo, 6);
	// After DetachFlow, reads return -1 without asking the flow, and the reader keeps its next id
	// and phase.
	EXPECT_EQ(flow.m_nGets, 0);
}

// A package with a 20-byte header of its own, which it takes in and strips.
class CHeaderPackage : public CPackage
{
public:
	// The reader calls this after the object is in the window. It strips a 20-byte header and
	// returns -1 when Pop(20) gives nullptr; otherwise it returns the length before stripping,
	// e.g. 100 + 20 = 120 for a 120-byte object.
	int ValidPackage() override
	{
		m_nValidCalls++;
		if (Pop(20) == nullptr) {
			return -1;
		}
		return (int)(m_pTail - m_pHead) + 20;
	}
	int m_nValidCalls = 0;
};

TEST(FlowReader, ReadsIntoThePackagesWindow)
{
	CCachedFlow flow(false, 0, 10000);
	char object[120];
	for (int i = 0; i < 120; i++) {
		object[i] = (char)i;
	}
	flow.Append(object, 120);
	flow.Append(object, 120);

	CFlowReader reader;
	reader.AttachFlow(&flow, 0);

	CHeaderPackage framed;
	framed.ConstructAllocate(4000, 64);
	framed.AllocateMax();
	ASSERT_EQ(framed.m_pTail - framed.m_pHead, 4000);
	char *head = framed.m_pHead;
	// The window is set to the 120-byte object before ValidPackage runs, so after the pop it holds
	// the object's last 100 bytes, starting at byte 20.
	EXPECT_TRUE(reader.GetNext(&framed));
	EXPECT_EQ(framed.m_nValidCalls, 1);
	EXPECT_EQ(framed.m_pHead, head + 20);
	EXPECT_EQ(framed.m_pTail - framed.m_pHead, 100);
	EXPECT_EQ(memcmp(framed.m_pHead, object + 20, 100), 0);
	EXPECT_EQ(reader.m_nNextId, 1);

	CPackage plain;
	plain.ConstructAllocate(4000, 0);
	plain.AllocateMax();
	EXPECT_TRUE(reader.GetNext(&plain));
	EXPECT_EQ(plain.m_pTail - plain.m_pHead, 120);
	EXPECT_EQ(memcmp(plain.m_pHead, object, 120), 0);

	plain.AllocateMax();
	// There is no third object, so GetNext fails and the window keeps the 4000 bytes that
	// AllocateMax gave it.
	EXPECT_FALSE(reader.GetNext(&plain));  // end of flow
	EXPECT_EQ(plain.m_pTail - plain.m_pHead, 4000);
}

}
