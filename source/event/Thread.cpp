#include "Thread.h"
#include "DesignError.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace {

int StartSystemThread(pthread_t *pHandle, void *(*pEntry)(void *), void *pParam)
{
	return pthread_create(pHandle, NULL, pEntry, pParam);
}

std::atomic<StartThreadFunc> g_pStartThread(StartSystemThread);

}

void CThread::SetStartThread(StartThreadFunc pStart)
{
	g_pStartThread.store(pStart != NULL ? pStart : StartSystemThread);
}

CThread::CThread()
	: m_IDThread(THREAD_ID_NONE), m_hThread(pthread_t()), m_nState(THREAD_NONE), m_nStartError(0)
{
}

CThread::~CThread()
{
}

bool CThread::Create()
{
	// One thread at a time: a second would run the same object beside the
	// first.
	m_nStartError.store(0);
	int state = m_nState.load();
	do {
		if (state == THREAD_STARTED)
			return false;
	} while (!m_nState.compare_exchange_weak(state, THREAD_STARTED));
	pthread_t handle;
	int nError = g_pStartThread.load()(&handle, _ThreadEntry, this);
	if (nError != 0) {
		m_nStartError.store(nError);
		m_nState.store(state);
		return false;
	}
	m_hThread.store(handle);
	return true;
}

std::string CThread::DescribeStartFailure(const char *pszName) const
{
	return std::string("Init: ") + pszName + " could not be started: " +
	       std::system_category().message(m_nStartError.load());
}

bool CThread::InitInstance()
{
	return true;
}

void CThread::ExitInstance()
{
}

void *CThread::_ThreadEntry(void *pParam)
{
	CThread *pThread = static_cast<CThread *>(pParam);
	pThread->m_IDThread.store(pthread_self());
	pThread->m_hThread.store(pthread_self());

	try {
		if (pThread->InitInstance())
			pThread->Run();
	} catch (CDesignError *pError) {
		printf("design error:\n%s\nin file %s, line %d\n", pError->GetMsg(), pError->GetFile(),
			pError->GetLineNo());
		exit(0);
	} catch (CRuntimeError *pError) {
		printf("runtime error:\n%s\nin file %s, line %d\n", pError->GetMsg(), pError->GetFile(),
			pError->GetLineNo());
		exit(0);
	}

	pThread->ExitInstance();
	return NULL;
}

bool CThread::Join()
{
	// Without a started thread there is nothing to wait for; the system call
	// would be handed an empty handle. The thread cannot wait for itself.
	pthread_t handle = m_hThread.load();
	if (handle == pthread_t() || pthread_equal(pthread_self(), handle) != 0)
		return false;
	// The system joins a thread once: the first waiter joins it, the others
	// find it joined.
	std::lock_guard<std::mutex> guard(m_mutexJoin);
	int state = m_nState.load();
	if (state != THREAD_STARTED)
		return state == THREAD_JOINED;
	if (pthread_join(m_hThread.load(), NULL) != 0)
		return false;
	m_nState.store(THREAD_JOINED);
	return true;
}

bool CThread::IsCurrentThread()
{
	// A thread that has been joined is no longer this object's, and the
	// system may hand its handle to a thread started later.
	pthread_t handle = m_hThread.load();
	if (handle == pthread_t() || !IsStarted())
		return false;
	return pthread_equal(pthread_self(), handle) != 0;
}

void CThread::OSSleep(int seconds)
{
	sleep(static_cast<unsigned int>(seconds));
}

void CThread::SleepMs(int ms)
{
	unsigned int us = static_cast<unsigned int>(ms) * 1000u;
	struct timespec ts;
	ts.tv_sec = us / 1000000u;
	ts.tv_nsec = static_cast<long>(us % 1000000u) * 1000L;
	nanosleep(&ts, NULL);
}

void CThread::ExitThread()
{
}
