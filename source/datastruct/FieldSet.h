// FieldSet.h: packages whose content is a sequence of fields, the iterators
// that walk such a field area, and the member-by-member field dump.
//
// One field: field id (2 bytes), body length N (2 bytes), both big-endian,
// then the N bytes of the body.
#ifndef PELKO_FIELDSET_H
#define PELKO_FIELDSET_H

#include "CLogger.h"
#include "FieldDescribe.h"
#include "Package.h"

// The field area is the window: fields are appended at the tail.
class CFieldSet : public CPackage
{
public:
	CFieldSet();
	~CFieldSet() override;

	// Appends the header of a field with a body of length bytes and returns
	// the body, for the caller to fill. Null, and nothing written, when the
	// field would not end strictly before the end of the buffer.
	char *AllocField(unsigned short fieldID, unsigned short length);

	// Decodes the first field of the descriptor's id into pStruct and returns
	// the descriptor's m_StreamSize; 0, with pStruct untouched, when the walk
	// finds none.
	int GetSingleField(CFieldDescribe *pDescribe, void *pStruct);
};

// Walks a field area; with a filter descriptor only fields of its id are
// visited. The walk ends at a truncated header or at a field whose body runs
// past the area's end. m_pCurrData is null when there is no current field.
class CFieldIteratorBase
{
public:
	CFieldIteratorBase(char *pStart, char *pEnd, CFieldDescribe *pDescribe);

	// Moves to the next field that passes the filter, or to no field.
	void Next();

	unsigned short m_CurrFieldID;
	unsigned short m_CurrLength;
	CFieldDescribe *m_pDescribe;
	char *m_pEnd;
	char *m_pCursor;
	char *m_pCurrData;

protected:
	void Walk();
	// Decodes the current field with the descriptor; as Retrieve.
	int Decode(CFieldDescribe *pDescribe, void *pStruct);
};

// Visits the fields of one field type.
class CNamedFieldIterator : public CFieldIteratorBase
{
public:
	CNamedFieldIterator(char *pStart, char *pEnd, CFieldDescribe *pDescribe);

	// Decodes the current field into pStruct and returns the descriptor's
	// m_StreamSize; 0, with pStruct untouched, without a current field.
	int Retrieve(void *pStruct);
};

// Visits every field, whatever its id.
class CFieldTypeIterator : public CFieldIteratorBase
{
public:
	CFieldTypeIterator(char *pStart, char *pEnd);

	// As CNamedFieldIterator::Retrieve, with the descriptor the caller picks
	// by the current field's id.
	int Retrieve(CFieldDescribe *pDescribe, void *pStruct);
};

// Writes a decoded structure, member by member, through the logger at level 7.
void FIELD_DEBUG(char *pField, CFieldDescribe *pDescribe, CLogger *pLogger);

#endif
