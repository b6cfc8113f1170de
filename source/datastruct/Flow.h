// Flow.h: a flow is a numbered sequence of variable-length objects. Ids run
// from 0 without gaps; the count is the number of ids handed out. Every flow
// carries a communication phase number; moving a flow to a different phase
// empties it.
#ifndef PELKO_FLOW_H
#define PELKO_FLOW_H

// The reading side of a flow.
class CReadOnlyFlow
{
public:
	virtual ~CReadOnlyFlow();

	// The number of ids handed out: ids run from 0 to the count minus 1.
	virtual int GetCount() = 0;

	virtual unsigned short GetCommPhaseNo() = 0;

	// Copies the object with the given id into the buffer of nLength bytes and
	// returns its length; a negative result means nothing was copied.
	virtual int Get(int id, void *pObject, int nLength) = 0;
};

// A flow that can also be written.
class CFlow : public CReadOnlyFlow
{
public:
	// A number different from the current one empties the flow.
	virtual void SetCommPhaseNo(unsigned short nCommPhaseNo) = 0;

	// Makes the count nCount, the objects from that id on being gone; true
	// when done.
	virtual bool Truncate(int nCount) = 0;

	// Appends a copy of the object and returns the id it received; a negative
	// result means the object was refused and nothing changed.
	virtual int Append(void *pObject, int nLength) = 0;

	// The address of the integer holding the count, or null.
	virtual int *GetCountPtr() = 0;
};

#endif
