// FieldDescribe.h: the descriptor of one FTD field type and the big-endian
// wire encoding of its body.
#ifndef PELKO_FIELDDESCRIBE_H
#define PELKO_FIELDDESCRIBE_H

// Member type codes.
const int MT_STRING = 0;
const int MT_SHORT = 1;
const int MT_INT = 2;
const int MT_FLOAT = 3;
const int MT_DOUBLE = 4;

const int MAX_MEMBER_COUNT = 100;
const int MAX_MEMBER_NAME_LENGTH = 60;
const int MAX_FIELD_NAME_LENGTH = 100;
const int MAX_FIELD_DESCRIPTION_LENGTH = 100;

struct CMemberDescribe
{
	int m_Type;
	int m_StructOffset;
	int m_StreamOffset;
	int m_Size;
	char m_Name[MAX_MEMBER_NAME_LENGTH];
};

class CFieldDescribe
{
public:
	typedef void (*DescribeFunc)();

	CFieldDescribe(unsigned short fieldID, int structSize, const char *fieldName,
		const char *description, DescribeFunc describe);
	~CFieldDescribe();

	// Appends one member: its stream offset is the body length so far.
	void AddMember(int type, int structOffset, int size, const char *name);

	// Encodes the structure into a body of m_StreamSize bytes.
	void StructToStream(char *pStruct, char *pStream);
	// Decodes a received body of the given length into the structure. No byte
	// at or past the length is read; a member that does not lie wholly inside
	// the body, and everything after it, reads as zero.
	void StreamToStruct(char *pStruct, char *pStream, int length);

	unsigned short m_FieldID;
	char m_Description[MAX_FIELD_DESCRIPTION_LENGTH];
	int m_StructSize;
	int m_StreamSize;
	int m_MemberCount;
	char m_FieldName[MAX_FIELD_NAME_LENGTH];
	CMemberDescribe m_Members[MAX_MEMBER_COUNT];
};

// Copy 2, 4 or 8 bytes from source to target in reverse order.
void ChangeEndianCopy2(char *pTarget, char *pSource);
void ChangeEndianCopy4(char *pTarget, char *pSource);
void ChangeEndianCopy8(char *pTarget, char *pSource);

#endif
