// PelkoFtdcUserDialogFlow.h: a request queue. Requests are appended on the
// callers' threads and read once, in order, by the session's publish end
// point on the reactor thread; a read request leaves the queue.
#ifndef PELKO_PELKOFTDCUSERDIALOGFLOW_H
#define PELKO_PELKOFTDCUSERDIALOGFLOW_H

#include "CachedFlow.h"
#include "Mutex.h"

#include <atomic>

// Requests a queue holds before it refuses more.
const int REQUEST_QUEUE_CAPACITY = 10000;

class CPelkoFtdcUserDialogFlow : public CCachedFlow
{
public:
	CPelkoFtdcUserDialogFlow();
	virtual ~CPelkoFtdcUserDialogFlow();

	virtual int GetCount();
	// Reads the object and drops it from the queue.
	virtual int Get(int id, void *pObject, int nLength);
	virtual bool Truncate(int nCount);
	// -1 when REQUEST_QUEUE_CAPACITY requests are waiting.
	virtual int Append(void *pObject, int nLength);

	// Requests appended and not yet read.
	int GetPendingCount();

private:
	void Refresh();
	// Overwrites the bytes of a cached object; the flow's lock is held.
	void WipeObject(int id);

	std::atomic<int> m_nStoredCount;
	CMutex m_queueLock;
};

#endif
