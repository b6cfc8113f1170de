// Thread.h: the base class of every thread the library starts.
#ifndef PELKO_THREAD_H
#define PELKO_THREAD_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>

// The system's id of a thread; THREAD_ID_NONE until a thread has recorded it.
typedef pthread_t THREAD_ID;
#define THREAD_ID_NONE (THREAD_ID())

// Starts a system thread that runs pEntry(pParam), with default attributes,
// and stores its handle: 0, or the system's error number (pthread_create's
// contract).
typedef int (*StartThreadFunc)(pthread_t *pHandle, void *(*pEntry)(void *), void *pParam);

class CThread
{
public:
	CThread();
	// Neither stops nor joins the thread: the owner does both first.
	virtual ~CThread();

	// Starts a thread with default attributes that runs _ThreadEntry on this
	// object; true when the system started it. While a thread it started has
	// not been joined, a further call starts none and returns false. A thread
	// that was joined may be started again.
	virtual bool Create();
	// The line that says this thread could not be started, for an owner whose
	// Create the system refused: "Init: <name> could not be started: <the
	// system's reason>" (EAGAIN under a process limit).
	std::string DescribeStartFailure(const char *pszName) const;
	// Runs on the new thread before Run; false skips Run.
	virtual bool InitInstance();
	// Runs on the new thread after Run (or after a refusing InitInstance).
	virtual void ExitInstance();
	// The thread's work; the thread ends when it returns.
	virtual void Run() = 0;

	// The body of every thread: records the id, then InitInstance, Run and
	// ExitInstance. A CDesignError* or CRuntimeError* thrown out of
	// InitInstance or Run is printed and ends the process with status 0.
	static void *_ThreadEntry(void *pParam);

	// Waits until the thread has ended; true when the wait succeeded, also
	// for every later call once it has. Several threads may wait at once;
	// the thread itself, or an object that never started one, gets false at
	// once.
	bool Join();
	// True from a Create that started a thread until that thread is joined.
	bool IsStarted() const { return m_nState.load() == THREAD_STARTED; }
	// True when the calling thread is the one Create started, until that
	// thread has been joined.
	bool IsCurrentThread();

	// The id the thread recorded for itself when it started, or
	// THREAD_ID_NONE while it has not. Any thread may ask; it is what other
	// threads use to signal this one.
	THREAD_ID GetThreadID() const { return m_IDThread.load(); }

	// The calling thread sleeps the given number of seconds.
	static void OSSleep(int seconds);
	// The calling thread sleeps ms * 1000 microseconds, the product taken as
	// an unsigned 32-bit number.
	static void SleepMs(int ms);
	// Does nothing: a thread ends by returning from Run.
	void ExitThread();

	// Replaces how every Create starts its system thread (null: the system's
	// own), as a dispatcher's clock can be replaced: tests make thread
	// creation fail with it. Set while no Create runs.
	static void SetStartThread(StartThreadFunc pStart);

	CThread(const CThread &) = delete;
	CThread &operator=(const CThread &) = delete;

private:
	enum { THREAD_NONE, THREAD_STARTED, THREAD_JOINED };

	// Written once by the new thread itself, read by any thread.
	std::atomic<THREAD_ID> m_IDThread;
	// The handle of the started thread. Create stores it once the system has
	// returned it, and the new thread stores the same value itself before
	// anything else, so it is valid inside InitInstance and Run at once.
	std::atomic<pthread_t> m_hThread;
	// THREAD_NONE, THREAD_STARTED or THREAD_JOINED.
	std::atomic<int> m_nState;
	// The system's error number of the last Create it refused, else 0.
	std::atomic<int> m_nStartError;
	// Held by the one thread that waits in the system's join; the others
	// wait for it here.
	std::mutex m_mutexJoin;
};

#endif
