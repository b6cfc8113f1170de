#include "Package.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A buffer that tells when it is deleted.
class CTrackedBuffer : public CPackageBuffer
{
public:
	CTrackedBuffer(int length, int *deleted) : CPackageBuffer(length), m_pDeleted(deleted) {}
	CTrackedBuffer(char *data, int length, int *deleted) : CPackageBuffer(data, length), m_pDeleted(deleted) {}
	~CTrackedBuffer() override { (*m_pDeleted)++; }
	int *m_pDeleted;
};

class CTrackedPackage : public CPackage
{
public:
	explicit CTrackedPackage(int *deleted) : m_pDeleted(deleted) {}
	~CTrackedPackage() override { (*m_pDeleted)++; }
	int *m_pDeleted;
};

// A package ready for sending: 4000 bytes of content behind r bytes of head
// room, empty window at the start of the content.
class PackageTest : public ::testing::Test
{
protected:
	static constexpr int kSize = 4000;
	static constexpr int kReserve = 48;
	void SetUp() override
	{
		m_pkg.ConstructAllocate(kSize, kReserve);
		m_data = m_pkg.m_pPackageBuffer->m_pData;
	}
	CPackage m_pkg;
	char *m_data;
};

TEST_F(PackageTest, ConstructAllocateLeavesAnEmptyWindowAtTheEnd)
{
	EXPECT_EQ(m_pkg.m_pPackageBuffer->m_nLength, kSize + kReserve);
	EXPECT_EQ(m_pkg.m_pPackageBuffer->m_nRefCount, 1);
	EXPECT_TRUE(m_pkg.m_pPackageBuffer->m_bOwner);
	EXPECT_EQ(m_pkg.m_nReserve, kReserve);
	EXPECT_EQ(m_pkg.m_pHead, m_data + kSize + kReserve);
	EXPECT_EQ(m_pkg.m_pTail, m_pkg.m_pHead);

	EXPECT_EQ(m_pkg.AllocateMax(), m_data + kReserve);
	EXPECT_EQ(m_pkg.Length(), kSize);
	m_pkg.Truncate(0);
	EXPECT_EQ(m_pkg.Length(), 0);
	EXPECT_EQ(m_pkg.m_pHead, m_data + kReserve);
}

TEST_F(PackageTest, PushUsesExactlyTheRoomInFrontOfTheWindow)
{
	m_pkg.AllocateMax();
	m_pkg.Truncate(0);
	for (int bad : {0, -1, kReserve + 1}) {
		EXPECT_EQ(m_pkg.Push(bad), nullptr) << bad;
		EXPECT_EQ(m_pkg.m_pHead, m_data + kReserve) << bad;
		EXPECT_EQ(m_pkg.m_pTail, m_data + kReserve) << bad;
	}
	EXPECT_EQ(m_pkg.Push(8), m_data + kReserve - 8);
	EXPECT_EQ(m_pkg.Push(kReserve - 8), m_data);
	EXPECT_EQ(m_pkg.Push(1), nullptr);
	EXPECT_EQ(m_pkg.m_pHead, m_data);
	EXPECT_EQ(m_pkg.Length(), kReserve);
}

TEST_F(PackageTest, PopStripsTheFrontAndPushBringsItBack)
{
	m_pkg.AllocateMax();
	m_pkg.Truncate(10);
	memcpy(m_pkg.m_pHead, "HDRcontent", 10);
	char *head = m_pkg.m_pHead;

	EXPECT_EQ(m_pkg.Pop(0), head);
	EXPECT_EQ(m_pkg.m_pHead, head);
	EXPECT_EQ(m_pkg.Pop(-1), nullptr);
	EXPECT_EQ(m_pkg.Pop(11), nullptr);
	EXPECT_EQ(m_pkg.m_pHead, head);

	EXPECT_EQ(m_pkg.Pop(3), head);
	EXPECT_EQ(memcmp(m_pkg.m_pHead, "content", 7), 0);
	// The stripped header is still there in front of the window.
	ASSERT_EQ(m_pkg.Push(3), head);
	EXPECT_EQ(memcmp(m_pkg.m_pHead, "HDR", 3), 0);

	EXPECT_EQ(m_pkg.Pop(10), head);
	EXPECT_EQ(m_pkg.Length(), 0);
	EXPECT_EQ(m_pkg.Pop(1), nullptr);
}

TEST_F(PackageTest, AllocateClearAndTruncate)
{
	EXPECT_EQ(m_pkg.Allocate(kSize + kReserve + 1), nullptr);
	EXPECT_EQ(m_pkg.Allocate(-1), nullptr);
	EXPECT_EQ(m_pkg.m_pHead, m_data + kSize + kReserve);

	// The whole buffer, head room included.
	EXPECT_EQ(m_pkg.Allocate(kSize + kReserve), m_data);
	EXPECT_EQ(m_pkg.m_pTail, m_data + kSize + kReserve);
	EXPECT_EQ(m_pkg.Allocate(5), m_data + kSize + kReserve - 5);
	EXPECT_EQ(m_pkg.Length(), 5);

	for (int len : {5, 6, 100, -1}) {
		m_pkg.Truncate(len);
		EXPECT_EQ(m_pkg.Length(), 5) << len;
	}
	m_pkg.Truncate(2);
	EXPECT_EQ(m_pkg.Length(), 2);

	EXPECT_EQ(m_pkg.Clear(), m_data + kSize + kReserve);
	EXPECT_EQ(m_pkg.Length(), 0);
}

TEST(Package, WithoutABufferTheWindowOperationsRefuse)
{
	CPackage pkg;
	EXPECT_EQ(pkg.m_pPackageBuffer, nullptr);
	EXPECT_EQ(pkg.m_pHead, nullptr);
	EXPECT_EQ(pkg.m_pTail, nullptr);
	EXPECT_EQ(pkg.m_nRefCount, 1);
	EXPECT_EQ(pkg.m_nReserve, 0);
	EXPECT_EQ(pkg.AllocateMax(), nullptr);
	EXPECT_EQ(pkg.Allocate(0), nullptr);
	EXPECT_EQ(pkg.Clear(), nullptr);
	EXPECT_EQ(pkg.Push(1), nullptr);
	EXPECT_EQ(pkg.Pop(1), nullptr);

	// The base answers of the protocol hooks.
	char bytes[7];
	pkg.SetData(bytes, sizeof(bytes));
	EXPECT_EQ(pkg.GetActiveID(), 0);
	EXPECT_EQ(pkg.ValidPackage(), 7);
	EXPECT_EQ(pkg.MakePackage(), 0);
	EXPECT_EQ(pkg.m_pHead, bytes);
	EXPECT_EQ(pkg.Length(), 7);
	// BufRelease leaves a window that is not on a buffer alone.
	pkg.BufRelease();
	EXPECT_EQ(pkg.m_pHead, bytes);
}

TEST(Package, SharedBufferLivesUntilItsLastHolderLetsGo)
{
	int deleted = 0;
	CTrackedBuffer *buffer = new CTrackedBuffer(64, &deleted);
	memset(buffer->m_pData, 'a', 64);
	CPackage first;
	EXPECT_EQ(first.AttachBuffer(buffer), buffer->m_pData);
	buffer->Release(); // the creator's own reference
	EXPECT_EQ(buffer->m_nRefCount, 1);
	EXPECT_EQ(first.Length(), 64);

	first.Pop(4);
	first.Truncate(10);
	CPackage second;
	second.ConstructAllocate(16, 4);
	second.BufAddRef(&first);
	EXPECT_EQ(second.m_pPackageBuffer, buffer);
	EXPECT_EQ(buffer->m_nRefCount, 2);
	EXPECT_EQ(second.m_pHead, first.m_pHead);
	EXPECT_EQ(second.m_pTail, first.m_pTail);
	EXPECT_EQ(second.m_nReserve, 4); // not copied

	first.BufRelease();
	EXPECT_EQ(first.m_pPackageBuffer, nullptr);
	EXPECT_EQ(first.m_pHead, nullptr);
	EXPECT_EQ(deleted, 0);
	EXPECT_EQ(std::string(second.m_pHead, 10), std::string(10, 'a'));
	second.BufRelease();
	EXPECT_EQ(deleted, 1);

	// Sharing from a package without a buffer leaves none.
	CPackage third, empty;
	third.ConstructAllocate(8, 0);
	third.BufAddRef(&empty);
	EXPECT_EQ(third.m_pPackageBuffer, nullptr);
	EXPECT_EQ(third.m_pHead, nullptr);
}

TEST(Package, WrappedBytesAreNeverFreed)
{
	int deleted = 0;
	char bytes[32];
	memset(bytes, 'w', sizeof(bytes));
	{
		CPackage pkg;
		CTrackedBuffer *buffer = new CTrackedBuffer(bytes, sizeof(bytes), &deleted);
		EXPECT_FALSE(buffer->m_bOwner);
		pkg.AttachBuffer(buffer);
		buffer->Release();
		EXPECT_EQ(pkg.m_pHead, bytes);
		EXPECT_EQ(pkg.m_pTail, bytes + sizeof(bytes));
	}
	// Deleted with the package; a free of this stack array would be caught
	// by the address sanitizer.
	EXPECT_EQ(deleted, 1);
	EXPECT_EQ(bytes[31], 'w');
}

TEST(Package, ReattachingTheBufferItHoldsKeepsIt)
{
	CPackage pkg;
	pkg.ConstructAllocate(8, 0);
	CPackageBuffer *buffer = pkg.m_pPackageBuffer;
	EXPECT_EQ(pkg.AttachBuffer(buffer), buffer->m_pData);
	EXPECT_EQ(buffer->m_nRefCount, 1);
	pkg.BufAddRef(&pkg);
	EXPECT_EQ(pkg.m_pPackageBuffer, buffer);
	EXPECT_EQ(buffer->m_nRefCount, 1);
}

TEST(Package, PackageReferenceCount)
{
	int deleted = 0;
	CTrackedPackage *pkg = new CTrackedPackage(&deleted);
	pkg->ConstructAllocate(16, 0);
	pkg->AddRef();
	pkg->Release();
	EXPECT_EQ(deleted, 0);
	pkg->Release(); // deletes, and its buffer with it (leak check)
	EXPECT_EQ(deleted, 1);
}

TEST(Package, FailedAllocationLeavesNoBuffer)
{
	CPackage pkg;
	pkg.ConstructAllocate(16, 0);
	EXPECT_THROW(pkg.ConstructAllocate(-100, 0), std::bad_alloc);
	EXPECT_EQ(pkg.m_pPackageBuffer, nullptr);
	EXPECT_EQ(pkg.m_pHead, nullptr);
	EXPECT_THROW(CPackageBuffer(-1), std::bad_alloc);
}

TEST(Package, DupPackageBufferCopiesTheWindowIntoANewBuffer)
{
	CPackage src;
	src.ConstructAllocate(20, 8);
	src.AllocateMax();
	src.Truncate(5);
	memcpy(src.m_pHead, "hello", 5);

	CPackage copy;
	copy.ConstructAllocate(100, 10);
	copy.DupPackageBuffer(&src);
	ASSERT_NE(copy.m_pPackageBuffer, src.m_pPackageBuffer);
	EXPECT_EQ(copy.m_pPackageBuffer->m_nLength, 5);
	EXPECT_EQ(copy.m_pHead, copy.m_pPackageBuffer->m_pData);
	EXPECT_EQ(std::string(copy.m_pHead, copy.Length()), "hello");
	src.m_pHead[0] = 'J';
	EXPECT_EQ(copy.m_pHead[0], 'h');

	// Duplicating a package into itself reads the bytes before letting go.
	src.DupPackageBuffer(&src);
	EXPECT_EQ(std::string(src.m_pHead, src.Length()), "Jello");
	EXPECT_EQ(src.m_pPackageBuffer->m_nLength, 5);
}

TEST(Package, DupPackageNeverWritesPastTheRoom)
{
	CPackage src;
	src.ConstructAllocate(32, 0);
	src.AllocateMax();
	for (int i = 0; i < 32; i++)
		src.m_pHead[i] = (char)('A' + i % 26);

	struct Case {
		int srcLength;
		int capacity;
		int expect;
	} cases[] = {
		{10, 16, 10}, // fits
		{16, 16, 16}, // fits exactly
		{32, 16, 16}, // longer than the room: the room's worth is copied
		{0, 16, 0},
	};
	for (const Case &c : cases) {
		src.AllocateMax();
		src.Truncate(c.srcLength);
		// The buffer is exactly head room plus capacity, so a byte written
		// past it is caught by the address sanitizer.
		CPackage dst;
		dst.ConstructAllocate(c.capacity, 4);
		dst.DupPackage(&src);
		EXPECT_EQ(dst.m_pHead, dst.m_pPackageBuffer->m_pData + 4) << c.srcLength;
		ASSERT_EQ(dst.Length(), c.expect) << c.srcLength;
		EXPECT_EQ(memcmp(dst.m_pHead, src.m_pHead, c.expect), 0) << c.srcLength;
	}

	// Without a buffer the bytes go to the current window, at most its length.
	char area[24];
	memset(area, '.', sizeof(area));
	CPackage raw;
	raw.SetData(area + 4, 8);
	src.AllocateMax();
	raw.DupPackage(&src);
	EXPECT_EQ(raw.m_pHead, area + 4);
	EXPECT_EQ(raw.Length(), 8);
	EXPECT_EQ(std::string(area, 24), "....ABCDEFGH............");
	src.Truncate(3);
	raw.DupPackage(&src);
	EXPECT_EQ(raw.Length(), 3);

	CPackage nothing;
	nothing.DupPackage(&src);
	EXPECT_EQ(nothing.m_pHead, nullptr);
	EXPECT_EQ(nothing.Length(), 0);
}

TEST(Package, HeadRoomBiggerThanAnAttachedBufferKeepsTheWindowInside)
{
	CPackage pkg;
	pkg.ConstructAllocate(100, 50);
	char bytes[20];
	CPackageBuffer *small = new CPackageBuffer(bytes, sizeof(bytes));
	pkg.AttachBuffer(small);
	small->Release();
	EXPECT_EQ(pkg.AllocateMax(), bytes + sizeof(bytes));
	EXPECT_EQ(pkg.Length(), 0);
	CPackage src;
	src.ConstructAllocate(10, 0);
	src.AllocateMax();
	pkg.DupPackage(&src);
	EXPECT_EQ(pkg.Length(), 0);
}

// Subsystem packages override the protocol hooks by slot: they lead the
// virtual table, in this order, ahead of the destructor. A pointer to a
// virtual member holds one plus the byte offset of its slot (x86-64 ABI).
template <typename F>
long SlotOf(F f)
{
	struct {
		uintptr_t ptr;
		ptrdiff_t adj;
	} rep;
	static_assert(sizeof(f) == sizeof(rep), "member pointer form");
	memcpy(&rep, &f, sizeof(rep));
	return (long)((rep.ptr - 1) / sizeof(void *));
}

TEST(Package, ProtocolHooksLeadTheVirtualTable)
{
	EXPECT_EQ(SlotOf(&CPackage::GetActiveID), 0);
	EXPECT_EQ(SlotOf(&CPackage::ValidPackage), 1);
	EXPECT_EQ(SlotOf(&CPackage::MakePackage), 2);
}

}
