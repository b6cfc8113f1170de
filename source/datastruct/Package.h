// Package.h: reference-counted byte buffers and the packages that put a
// window over them. Protocol layers push their headers into the head room in
// front of the window and pop them off again, so content is never moved.
#ifndef PELKO_PACKAGE_H
#define PELKO_PACKAGE_H

// A block of bytes shared by the packages that hold a reference to it. It
// either owns the bytes (allocated by itself) or wraps the caller's memory.
class CPackageBuffer
{
public:
	// Allocates length bytes of its own; their contents are undefined.
	CPackageBuffer(int length);
	// Wraps the caller's length bytes at data; they are never freed here.
	CPackageBuffer(char *data, int length);
	virtual ~CPackageBuffer();

	CPackageBuffer(const CPackageBuffer &) = delete;
	CPackageBuffer &operator=(const CPackageBuffer &) = delete;

	void AddRef();
	// Drops one reference; the last one deletes the buffer.
	void Release();

	char *m_pData;
	int m_nLength;
	int m_nRefCount;
	bool m_bOwner;
};

// A window m_pHead .. m_pTail over a package buffer, with head room in front
// of it. Users read the window directly.
class CPackage
{
public:
	CPackage();

	CPackage(const CPackage &) = delete;
	CPackage &operator=(const CPackage &) = delete;

	// Id of the upper protocol a received package goes to.
	virtual int GetActiveID();
	// Bytes the package at the window's start occupies, -1 when the window
	// does not hold all of it yet, another negative value when malformed.
	virtual int ValidPackage();
	// Completes the package for sending; negative on failure.
	virtual int MakePackage();
	// Declared after the protocol hooks: the virtual table keeps them first.
	virtual ~CPackage();

	// A new owned buffer of size + reserve bytes, with reserve bytes of head
	// room, and an empty window at its end.
	void ConstructAllocate(int size, int reserve);
	// Opens the window over every byte behind the head room.
	char *AllocateMax();
	// A window of length bytes at the end of the buffer.
	char *Allocate(int length);
	// An empty window at the end of the buffer.
	char *Clear();
	// Shortens the window to length bytes when it is longer.
	void Truncate(int length)
	{
		if (length >= 0 && Length() > length)
			m_pTail = m_pHead + length;
	}
	// Moves the head back by length bytes for a header; null when there is
	// not that much room in front of the window.
	char *Push(int length);
	// Strips length bytes from the front of the window and returns them;
	// null when the window is shorter.
	char *Pop(int length)
	{
		if (length < 0 || Length() < length)
			return nullptr;
		char *old = m_pHead;
		m_pHead += length;
		return old;
	}

	// Shares other's buffer and copies its window.
	void BufAddRef(CPackage *other);
	// Drops the buffer reference; head and tail become null.
	void BufRelease();
	// Views other's buffer and window without a reference of its own (after
	// dropping its own buffer reference, if it holds one: never call it on a
	// package that views), for a time in which other keeps the buffer;
	// BufUnview ends the view, leaving head and tail null.
	// The receive path views and unviews once a layer and package: inline.
	void BufView(const CPackage *other)
	{
		if (m_pPackageBuffer != nullptr)
			BufRelease();
		m_pPackageBuffer = other->m_pPackageBuffer;
		m_pHead = other->m_pHead;
		m_pTail = other->m_pTail;
	}
	void BufUnview()
	{
		m_pPackageBuffer = nullptr;
		m_pHead = m_pTail = nullptr;
	}
	// Takes a reference to buffer and opens the window over all of it.
	char *AttachBuffer(CPackageBuffer *buffer);
	// A new owned buffer holding a copy of other's window, no head room.
	void DupPackageBuffer(CPackage *other);
	// Copies other's window into this package: behind the head room when
	// the package holds a buffer, else at the current head into the current
	// window. At most the room is copied; the window afterwards holds
	// exactly the bytes copied, so a source that did not fit shows as a
	// window shorter than the source's.
	void DupPackage(CPackage *other);
	// Points the window at the caller's bytes; the buffer is not touched.
	void SetData(char *data, int length);

	// References to the package object itself; the last Release deletes it.
	void AddRef();
	void Release();

	int Length() const { return (int)(m_pTail - m_pHead); }

	CPackageBuffer *m_pPackageBuffer;
	char *m_pHead;
	char *m_pTail;
	int m_nRefCount;
	int m_nReserve;
};

#endif
