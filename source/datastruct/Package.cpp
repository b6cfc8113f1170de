/*
 * Manages reference-counted byte buffers and the packages that put a head..tail window over them.
 * ConstructAllocate or AttachBuffer gives a package its buffer. Allocate, AllocateMax and Clear
 * place the window from the buffer's end or head room, and Push and Pop move the head for headers.
 * Sharing takes the new reference before releasing the old one, and the last Release deletes the
 * buffer or package.
 */
#include "Package.h"

#include <cstring>
#include <new>

namespace {

// A negative length is an allocation that cannot be satisfied.
char *NewBytes(int length)
{
	// new[] takes an unsigned size, so a negative int would turn into a huge request.
	if (length < 0)
		throw std::bad_array_new_length();
	return new char[length];
}

}

CPackageBuffer::CPackageBuffer(int length)
	: m_pData(NewBytes(length)), m_nLength(length), m_nRefCount(1), m_bOwner(true)
{
}

CPackageBuffer::CPackageBuffer(char *data, int length)
	: m_pData(data), m_nLength(length), m_nRefCount(1), m_bOwner(false)
{
}

CPackageBuffer::~CPackageBuffer()
{
	if (m_bOwner && m_pData != nullptr)
		delete[] m_pData;
}

void CPackageBuffer::AddRef()
{
	m_nRefCount++;
}

void CPackageBuffer::Release()
{
	// The post-decrement compares the count before the drop: a count of 1 means this was the last
	// reference (1 -> 0 deletes, 2 -> 1 keeps).
	if (m_nRefCount-- <= 1)
		delete this;
}

CPackage::CPackage()
	: m_pPackageBuffer(nullptr), m_pHead(nullptr), m_pTail(nullptr), m_nRefCount(1), m_nReserve(0)
{
}

CPackage::~CPackage()
{
	BufRelease();
}

int CPackage::GetActiveID()
{
	return 0;
}

int CPackage::ValidPackage()
{
	return Length();
}

int CPackage::MakePackage()
{
	return 0;
}

void CPackage::ConstructAllocate(int size, int reserve)
{
	BufRelease();
	m_pPackageBuffer = new CPackageBuffer(size + reserve);
	m_nReserve = reserve;
	// The window starts empty at the very end: size 100 and reserve 16 give 116 bytes with head =
	// tail = data + 116, and AllocateMax later opens data + 16 .. data + 116.
	m_pHead = m_pTail = m_pPackageBuffer->m_pData + m_pPackageBuffer->m_nLength;
}

char *CPackage::AllocateMax()
{
	if (m_pPackageBuffer == nullptr)
		return nullptr;
	// The recorded head room belongs to the buffer ConstructAllocate made; a
	// smaller buffer attached later cannot have the head past its end.
	int reserve = m_nReserve;
	if (reserve > m_pPackageBuffer->m_nLength)
		reserve = m_pPackageBuffer->m_nLength;
	if (reserve < 0)
		reserve = 0;
	m_pHead = m_pPackageBuffer->m_pData + reserve;
	m_pTail = m_pPackageBuffer->m_pData + m_pPackageBuffer->m_nLength;
	return m_pHead;
}

char *CPackage::Allocate(int length)
{
	if (m_pPackageBuffer == nullptr || length < 0 || length > m_pPackageBuffer->m_nLength)
		return nullptr;
	m_pTail = m_pPackageBuffer->m_pData + m_pPackageBuffer->m_nLength;
	// The window is the last length bytes, and everything in front of it is head room for Push.
	m_pHead = m_pTail - length;
	return m_pHead;
}

char *CPackage::Clear()
{
	if (m_pPackageBuffer == nullptr) {
		m_pHead = m_pTail = nullptr;
	} else {
		m_pHead = m_pTail = m_pPackageBuffer->m_pData + m_pPackageBuffer->m_nLength;
	}
	return m_pHead;
}

char *CPackage::Push(int length)
{
	if (length <= 0 || m_pPackageBuffer == nullptr)
		return nullptr;
	// Head room is the distance from the buffer start to the head: with the head at data + 16,
	// Push(8) moves it to data + 8, while Push(20) returns null and leaves the head as it was.
	if (m_pHead - m_pPackageBuffer->m_pData < length)
		return nullptr;
	m_pHead -= length;
	return m_pHead;
}

void CPackage::BufAddRef(CPackage *other)
{
	// Take the new reference before dropping the old one: both may be the
	// same buffer.
	CPackageBuffer *buffer = other->m_pPackageBuffer;
	char *head = other->m_pHead;
	char *tail = other->m_pTail;
	if (buffer != nullptr)
		buffer->AddRef();
	BufRelease();
	if (buffer == nullptr)
		return;
	m_pPackageBuffer = buffer;
	m_pHead = head;
	m_pTail = tail;
}

void CPackage::BufRelease()
{
	if (m_pPackageBuffer == nullptr)
		return;
	m_pPackageBuffer->Release();
	m_pPackageBuffer = nullptr;
	m_pHead = m_pTail = nullptr;
}

char *CPackage::AttachBuffer(CPackageBuffer *buffer)
{
	if (buffer != nullptr)
		buffer->AddRef();
	BufRelease();
	if (buffer == nullptr)
		return nullptr;
	m_pPackageBuffer = buffer;
	m_pHead = buffer->m_pData;
	m_pTail = buffer->m_pData + buffer->m_nLength;
	return m_pHead;
}

void CPackage::DupPackageBuffer(CPackage *other)
{
	// The source may live in the buffer this package is about to release:
	// copy it before letting go.
	const char *src = other->m_pHead;
	int length = other->Length();
	CPackageBuffer *buffer;
	try {
		buffer = new CPackageBuffer(length);
	} catch (...) {
		// On a failed allocation the package still drops its old buffer, with head and tail null,
		// before the exception goes on.
		BufRelease();
		throw;
	}
	if (length > 0)
		memcpy(buffer->m_pData, src, length);
	BufRelease();
	m_pPackageBuffer = buffer;
	m_pHead = buffer->m_pData;
	m_pTail = buffer->m_pData + length;
}

void CPackage::DupPackage(CPackage *other)
{
	const char *src = other->m_pHead;
	int length = other->Length();
	if (length < 0)
		length = 0;
	if (m_pPackageBuffer != nullptr)
		AllocateMax();
	int room = Length();
	if (room < 0)
		room = 0;
	if (length > room)
		length = room;
	// memmove copes with a source window that overlaps the destination, as it can when both
	// packages share one buffer.
	if (length > 0)
		memmove(m_pHead, src, length);
	// Truncate only shortens, and length is at most the room here, so the window ends right after
	// the bytes copied.
	Truncate(length);
}

void CPackage::SetData(char *data, int length)
{
	m_pHead = data;
	m_pTail = data + length;
}

void CPackage::AddRef()
{
	m_nRefCount++;
}

void CPackage::Release()
{
	if (m_nRefCount-- <= 1)
		delete this;
}
