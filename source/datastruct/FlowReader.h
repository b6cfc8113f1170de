// FlowReader.h: reads a flow in id order from a chosen start id and starts
// again at id 0 when the flow moves to a new phase.
#ifndef PELKO_FLOWREADER_H
#define PELKO_FLOWREADER_H

#include "Flow.h"

class CPackage;

class CFlowReader
{
public:
	CFlowReader();
	virtual ~CFlowReader();

	// Attaches the reader to the flow at the given start id (any id, also one
	// beyond the count) and records the flow's phase number. Returns 0.
	int AttachFlow(CReadOnlyFlow *pFlow, int nStartId);

	// Returns the attached flow, or null, and leaves the reader unattached.
	CReadOnlyFlow *DetachFlow();

	// Reads the next object into the buffer; its length, or a negative value
	// when nothing was read (no flow, end of flow, or the flow refused).
	int GetNext(void *pObject, int nLength);

	// Reads the next object into the package's window, narrows the window to
	// it and lets the package take in its own header; true when read.
	bool GetNext(CPackage *pPackage);

public:
	CReadOnlyFlow *m_pFlow;
	unsigned short m_nCommPhaseNo;
	// Id of the next object to read; after a read it is the id read plus one.
	int m_nNextId;

private:
	// The checks before a read from the attached flow: restarts at id 0 on a
	// new phase; false when the reader is at the end of the flow.
	bool ReadyForNext();
};

#endif
