// Storage.h: a store of records with up to ten indexes over them. Records are
// kept in blocks of 16 that are never moved or freed until the store ends, so
// a stored record keeps its address and an index can refer to it directly.
// Records are only appended, one at a time, and removed all together.
#ifndef PELKO_STORAGE_H
#define PELKO_STORAGE_H

#include "DesignError.h"
#include "Index.h"

#include <new>
#include <vector>

template <class T>
class CStorage
{
public:
	static const int MAX_INDEX_COUNT = 10;
	static const int RECORDS_PER_BLOCK = 16;

	CStorage() : m_nIndexCount(0), m_nRecordCount(0)
	{
		for (int i = 0; i < MAX_INDEX_COUNT; i++)
			m_pIndexes[i] = nullptr;
	}

	virtual ~CStorage()
	{
		for (int i = 0; i < m_nIndexCount; i++)
			delete m_pIndexes[i];
		for (T *pBlock : m_Blocks)
			::operator delete(static_cast<void *>(pBlock));
	}

	CStorage(const CStorage &) = delete;
	CStorage &operator=(const CStorage &) = delete;

	// Stores a copy of the record (made by T's copy constructor), adds it to
	// every index and returns the stored record. Blocks emptied by Clear are
	// used again before a new one is allocated.
	T *AppendData(T &record)
	{
		int block = m_nRecordCount / RECORDS_PER_BLOCK;
		if (block == static_cast<int>(m_Blocks.size()))
			m_Blocks.push_back(static_cast<T *>(::operator new(sizeof(T) * RECORDS_PER_BLOCK)));
		T *pStored = new (m_Blocks[block] + m_nRecordCount % RECORDS_PER_BLOCK) T(record);
		m_nRecordCount++;
		for (int i = 0; i < m_nIndexCount; i++)
			m_pIndexes[i]->addObject(pStored);
		return pStored;
	}

	// Removes every record and empties every index.
	void Clear()
	{
		for (int i = 0; i < m_nIndexCount; i++)
			m_pIndexes[i]->clear();
		m_nRecordCount = 0;
	}

	int GetCount() const { return m_nRecordCount; }

protected:
	// Adds an index built with the comparison; the store owns it.
	CIndex *AddIndex(IndexCompareFunc compare)
	{
		if (m_nIndexCount == MAX_INDEX_COUNT)
			DESIGN_ERROR("too many indexes in a storage");
		CIndex *pIndex = new CIndex(compare);
		m_pIndexes[m_nIndexCount++] = pIndex;
		return pIndex;
	}

	int m_nIndexCount;
	CIndex *m_pIndexes[MAX_INDEX_COUNT];

private:
	// T must be trivially destructible: records are dropped without a
	// destructor call.
	std::vector<T *> m_Blocks;
	int m_nRecordCount;
};

#endif
