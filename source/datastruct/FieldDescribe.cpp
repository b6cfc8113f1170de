#include "FieldDescribe.h"

#include <cstring>

namespace {

// Copies text into a fixed array, always terminated inside it.
void CopyBounded(char *dst, const char *src, size_t capacity)
{
	size_t len = strnlen(src, capacity - 1);
	memcpy(dst, src, len);
	dst[len] = '\0';
}

}

void ChangeEndianCopy2(char *pTarget, char *pSource)
{
	pTarget[0] = pSource[1];
	pTarget[1] = pSource[0];
}

void ChangeEndianCopy4(char *pTarget, char *pSource)
{
	unsigned int v;
	memcpy(&v, pSource, 4);
	v = __builtin_bswap32(v);
	memcpy(pTarget, &v, 4);
}

void ChangeEndianCopy8(char *pTarget, char *pSource)
{
	unsigned long long v;
	memcpy(&v, pSource, 8);
	v = __builtin_bswap64(v);
	memcpy(pTarget, &v, 8);
}

CFieldDescribe::CFieldDescribe(unsigned short fieldID, int structSize, const char *fieldName,
	const char *description, DescribeFunc describe)
{
	m_FieldID = fieldID;
	CopyBounded(m_FieldName, fieldName, sizeof(m_FieldName));
	CopyBounded(m_Description, description, sizeof(m_Description));
	m_StructSize = structSize;
	m_StreamSize = 0;
	m_MemberCount = 0;
	describe();
}

CFieldDescribe::~CFieldDescribe()
{
}

void CFieldDescribe::AddMember(int type, int structOffset, int size, const char *name)
{
	CMemberDescribe &m = m_Members[m_MemberCount];
	m.m_Type = type;
	m.m_StructOffset = structOffset;
	m.m_StreamOffset = m_StreamSize;
	m.m_Size = size;
	CopyBounded(m.m_Name, name, sizeof(m.m_Name));
	m_StreamSize += size;
	m_MemberCount++;
}

void CFieldDescribe::StructToStream(char *pStruct, char *pStream)
{
	for (int i = 0; i < m_MemberCount; i++) {
		const CMemberDescribe &m = m_Members[i];
		char *src = pStruct + m.m_StructOffset;
		char *dst = pStream + m.m_StreamOffset;
		switch (m.m_Type) {
		case MT_SHORT:
			ChangeEndianCopy2(dst, src);
			break;
		case MT_INT:
		case MT_FLOAT:
			ChangeEndianCopy4(dst, src);
			break;
		case MT_DOUBLE:
			ChangeEndianCopy8(dst, src);
			break;
		default:
			memcpy(dst, src, m.m_Size);
			break;
		}
	}
}

void CFieldDescribe::StreamToStruct(char *pStruct, char *pStream, int length)
{
	for (int i = 0; i < m_MemberCount; i++) {
		const CMemberDescribe &m = m_Members[i];
		if (m.m_StreamOffset + m.m_Size > length) {
			// The body ends before this member does: it and the rest of the
			// structure read as zero.
			memset(pStruct + m.m_StructOffset, 0, m_StructSize - m.m_StructOffset);
			return;
		}
		char *src = pStream + m.m_StreamOffset;
		char *dst = pStruct + m.m_StructOffset;
		switch (m.m_Type) {
		case MT_SHORT:
			ChangeEndianCopy2(dst, src);
			break;
		case MT_INT:
		case MT_FLOAT:
			ChangeEndianCopy4(dst, src);
			break;
		case MT_DOUBLE:
			ChangeEndianCopy8(dst, src);
			break;
		default:
			memcpy(dst, src, m.m_Size);
			break;
		}
	}
}
