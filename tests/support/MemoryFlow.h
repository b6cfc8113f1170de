// MemoryFlow.h: a plain flow over a vector for tests, with switches that make
// its reads or truncation fail.
#ifndef PELKO_TEST_MEMORYFLOW_H
#define PELKO_TEST_MEMORYFLOW_H

#include "Flow.h"

#include <cstring>
#include <string>
#include <vector>

// Keeps each appended object as a string in m_objects, with m_nCount as its count; Append hands
// back the new object's index, Get copies one back out, and setting a different communication
// phase number empties the flow.
class CMemoryFlow : public CFlow
{
public:
	int GetCount() override { return m_nCount; }
	unsigned short GetCommPhaseNo() override { return m_nCommPhaseNo; }
	int Get(int id, void *pObject, int nLength) override
	{
		// Every call is counted, including those made to fail.
		m_nGets++;
		if (m_nFailGets > 0) {
			m_nFailGets--;
			return -2;
		}
		// -1 for an id outside 0..count-1 or a buffer too small: a 10-byte object asked for with
		// nLength 8 fails.
		if (id < 0 || id >= m_nCount || (int)m_objects[id].size() > nLength) {
			return -1;
		}
		memcpy(pObject, m_objects[id].data(), m_objects[id].size());
		return (int)m_objects[id].size();
	}
	void SetCommPhaseNo(unsigned short nCommPhaseNo) override
	{
		// Setting the same number again keeps every object.
		if (nCommPhaseNo != m_nCommPhaseNo) {
			m_objects.clear();
			m_nCount = 0;
			m_nCommPhaseNo = nCommPhaseNo;
		}
	}
	bool Truncate(int nCount) override
	{
		if (!m_bTruncateWorks || nCount < 0 || nCount > m_nCount) {
			return false;
		}
		m_objects.resize(nCount);
		m_nCount = nCount;
		return true;
	}
	int Append(void *pObject, int nLength) override
	{
		m_objects.emplace_back(static_cast<char *>(pObject), nLength);
		// The index before counting, so the first object gets 0 and the count becomes 1.
		return m_nCount++;
	}
	int *GetCountPtr() override { return &m_nCount; }

	int Add(const std::string &object) { return Append(const_cast<char *>(object.data()), (int)object.size()); }

	std::vector<std::string> m_objects;
	int m_nCount = 0;
	unsigned short m_nCommPhaseNo = 0;
	int m_nFailGets = 0;  // so many next reads fail with -2
	int m_nGets = 0;
	bool m_bTruncateWorks = true;
};

#endif
