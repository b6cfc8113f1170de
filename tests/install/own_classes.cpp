// Built against an installed tree at -O0: a program with classes of its own
// that are named like classes inside the library (with members of the same
// names and parameters, defined out of line). It links, its members are its
// own, and it uses the API beside them.
#include <cstdio>
#include <cstring>

#include "PelkoFtdcMdApi.h"

class CThread
{
public:
	CThread();
	~CThread();
	int Join();
	int m_nId;
};

CThread::CThread() : m_nId(7) {}
CThread::~CThread() { m_nId = 0; }
int CThread::Join() { return m_nId; }

class CReactor
{
public:
	CReactor();
	~CReactor();
	void PurgeIOList();
	int m_nPurged;
};

CReactor::CReactor() : m_nPurged(0) {}
CReactor::~CReactor() {}
void CReactor::PurgeIOList() { m_nPurged++; }

class CPackage
{
public:
	CPackage();
	~CPackage();
	char *Allocate(int length);
	char m_buffer[16];
	int m_nUsed;
};

CPackage::CPackage() : m_nUsed(0) { std::memset(m_buffer, 0, sizeof(m_buffer)); }
CPackage::~CPackage() {}
char *CPackage::Allocate(int length)
{
	if (length < 0 || m_nUsed + length > static_cast<int>(sizeof(m_buffer)))
		return nullptr;
	char *p = m_buffer + m_nUsed;
	m_nUsed += length;
	return p;
}

class CSession
{
public:
	CSession();
	~CSession();
	void Disconnect(int nReason);
	int m_nReason;
};

CSession::CSession() : m_nReason(-1) {}
CSession::~CSession() {}
void CSession::Disconnect(int nReason) { m_nReason = nReason; }

class CDate
{
public:
	CDate(const char *text);
	~CDate();
	static bool IsLeapYear(int year);
	const char *m_pText;
};

CDate::CDate(const char *text) : m_pText(text) {}
CDate::~CDate() {}
// Deliberately not the calendar's rule: the program's answer is told apart
// from any library's.
bool CDate::IsLeapYear(int year) { return year == 1; }

int main(int argc, char **argv)
{
	int failures = 0;
	CThread thread;
	failures += thread.Join() != 7;
	CReactor reactor;
	reactor.PurgeIOList();
	reactor.PurgeIOList();
	failures += reactor.m_nPurged != 2;
	CPackage package;
	failures += package.Allocate(4) != package.m_buffer || package.Allocate(4) != package.m_buffer + 4;
	CSession session;
	session.Disconnect(5);
	failures += session.m_nReason != 5;
	CDate date("20260101");
	failures += !CDate::IsLeapYear(1) || CDate::IsLeapYear(2024) || std::strcmp(date.m_pText, "20260101") != 0;
	if (failures != 0) {
		std::fprintf(stderr, "%d of the program's own members did not run\n", failures);
		return 1;
	}

	std::printf("%s\n", CPelkoFtdcMdApi::GetApiVersion());
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(argc > 1 ? argv[1] : "");
	if (pApi == nullptr) {
		std::fprintf(stderr, "no API object\n");
		return 1;
	}
	pApi->Release();
	std::printf("own classes: all ran their own members\n");
	return 0;
}
