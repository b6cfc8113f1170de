// FieldDescribe.h: the descriptor of one FTD field type and the big-endian
// wire encoding of its body.
#ifndef PELKO_FIELDDESCRIBE_H
#define PELKO_FIELDDESCRIBE_H

#include <cstring>

// Member type codes.
const int MT_STRING = 0;
const int MT_SHORT = 1;
const int MT_INT = 2;
const int MT_FLOAT = 3;
const int MT_DOUBLE = 4;

// Member flags. MEMBER_TEXT: a char array that holds text. A received body
// gives it as it came except its last byte, which is always NUL, so that the
// text ends within the array. Single chars and arrays of bytes (handshake
// data and the like) carry no flag and are received unchanged.
const int MEMBER_TEXT = 1;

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
	int m_Flags;
};

class CFieldDescribe
{
public:
	typedef void (*DescribeFunc)();
	// Encodes or decodes a whole body of m_StreamSize bytes in one
	// straight-line pass (structure first, body second).
	typedef void (*StreamFunc)(char *pStruct, char *pStream);

	CFieldDescribe(unsigned short fieldID, int structSize, const char *fieldName,
		const char *description, DescribeFunc describe);
	~CFieldDescribe();

	// Appends one member: its stream offset is the body length so far.
	void AddMember(int type, int structOffset, int size, const char *name, int flags = 0);

	// Encodes the structure into a body of m_StreamSize bytes.
	void StructToStream(char *pStruct, char *pStream);
	// Decodes a received body of the given length into the structure. No byte
	// at or past the length is read; a member that does not lie wholly inside
	// the body, and everything after it, reads as zero. A text member
	// (MEMBER_TEXT) gets a NUL in its last byte.
	void StreamToStruct(char *pStruct, char *pStream, int length);

	// Installs straight-line routines for the whole body, emitted from the
	// same member table: they must write exactly the bytes the member-table
	// walk writes, the NUL of every text member included. streamSize is the
	// body they were built for; it must equal m_StreamSize. StructToStream
	// then uses the encoder, StreamToStruct the decoder for every body at
	// least m_StreamSize long; shorter bodies always take the member-table
	// walk. A later AddMember drops them.
	void SetStraightLine(StreamFunc structToStream, StreamFunc streamToStruct, int streamSize);

	unsigned short m_FieldID;
	char m_Description[MAX_FIELD_DESCRIPTION_LENGTH];
	int m_StructSize;
	int m_StreamSize;
	int m_MemberCount;
	char m_FieldName[MAX_FIELD_NAME_LENGTH];
	CMemberDescribe m_Members[MAX_MEMBER_COUNT];

	// Internal, behind the member table: the straight-line routines, or null
	// when the table is walked. Set only by the constructor, AddMember and
	// SetStraightLine; public so that the class keeps its standard layout.
	StreamFunc m_pStructToStream;
	StreamFunc m_pStreamToStruct;
};

// Copy 2, 4 or 8 bytes from source to target in reverse order. Inline: the
// straight-line routines are made of them.
inline void ChangeEndianCopy2(char *pTarget, char *pSource)
{
	unsigned short v;
	memcpy(&v, pSource, 2);
	v = __builtin_bswap16(v);
	memcpy(pTarget, &v, 2);
}

inline void ChangeEndianCopy4(char *pTarget, char *pSource)
{
	unsigned int v;
	memcpy(&v, pSource, 4);
	v = __builtin_bswap32(v);
	memcpy(pTarget, &v, 4);
}

inline void ChangeEndianCopy8(char *pTarget, char *pSource)
{
	unsigned long long v;
	memcpy(&v, pSource, 8);
	v = __builtin_bswap64(v);
	memcpy(pTarget, &v, 8);
}

#endif
