// PelkoUserFlow.h: a flow that keeps no messages, only a count and a
// communication phase number, mirrored in a small file: the ".con" file of
// the flow, 6 bytes, the phase (16 bits) then the count (32 bits), both
// big-endian.
#ifndef PELKO_PELKOUSERFLOW_H
#define PELKO_PELKOUSERFLOW_H

#include "Flow.h"

#include <cstdio>

class CPelkoUserFlow : public CFlow
{
public:
	// A flow without a file; OpenFile names and opens it.
	CPelkoUserFlow();
	// The flow of a topic, named after the topic id as eight lower-case
	// hexadecimal digits; IsOpen tells whether its file opened.
	CPelkoUserFlow(int topicId, const char *flowPath, bool reload);
	virtual ~CPelkoUserFlow();

	CPelkoUserFlow(const CPelkoUserFlow &) = delete;
	CPelkoUserFlow &operator=(const CPelkoUserFlow &) = delete;

	virtual int GetCount();
	virtual unsigned short GetCommPhaseNo();
	// The flow keeps no messages: reading one is a broken invariant.
	virtual int Get(int id, void *pObject, int nLength);
	// A different phase sets the count to 0; the header is rewritten.
	virtual void SetCommPhaseNo(unsigned short nCommPhaseNo);
	virtual bool Truncate(int nCount);
	// Counts one message (its bytes are not kept) and returns its id.
	virtual int Append(void *pObject, int nLength);
	virtual int *GetCountPtr();

	// Opens (or creates) "<flowPath><name>.con". With reload the phase and
	// count are read from a whole 6-byte header; a file shorter than that,
	// one whose count is negative (damaged: a line says so), or no reload,
	// gets a fresh header (count 0). A path that does not fit is
	// refused, never cut, and so is a name that is a symbolic link or
	// anything but a regular file. False, with the reason on standard
	// output, when the file cannot be opened or its header cannot be
	// written.
	bool OpenFile(const char *name, const char *flowPath, bool reload);
	void CloseFile();
	bool IsOpen() const { return m_fp != nullptr; }

private:
	bool WriteHeader();

	FILE *m_fp;
	// Read by callers' threads (the login's resume positions) while the
	// reactor thread counts: accessed atomically.
	int m_nCount;
	unsigned short m_nCommPhaseNo;
};

#endif
