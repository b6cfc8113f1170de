#include "FieldDescribe.h"

#include "DesignError.h"

#include <cstring>
#include <type_traits>

// The members lie in the documented order, the internal ones behind them.
static_assert(std::is_standard_layout<CFieldDescribe>::value, "CFieldDescribe: layout");

namespace {

// Copies text into a fixed array, always terminated inside it.
void CopyBounded(char *dst, const char *src, size_t capacity)
{
	size_t len = strnlen(src, capacity - 1);
	memcpy(dst, src, len);
	dst[len] = '\0';
}

// One member between its place in the structure and its place in the body:
// numbers are reversed (the same step in both directions), text is copied.
inline void CopyMember(const CMemberDescribe &m, char *dst, char *src)
{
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

CFieldDescribe::CFieldDescribe(unsigned short fieldID, int structSize, const char *fieldName,
	const char *description, DescribeFunc describe)
{
	m_FieldID = fieldID;
	CopyBounded(m_FieldName, fieldName, sizeof(m_FieldName));
	CopyBounded(m_Description, description, sizeof(m_Description));
	m_StructSize = structSize;
	m_StreamSize = 0;
	m_MemberCount = 0;
	m_pStructToStream = nullptr;
	m_pStreamToStruct = nullptr;
	describe();
}

CFieldDescribe::~CFieldDescribe()
{
}

void CFieldDescribe::AddMember(int type, int structOffset, int size, const char *name, int flags)
{
	CMemberDescribe &m = m_Members[m_MemberCount];
	m.m_Type = type;
	m.m_StructOffset = structOffset;
	m.m_StreamOffset = m_StreamSize;
	m.m_Size = size;
	CopyBounded(m.m_Name, name, sizeof(m.m_Name));
	m.m_Flags = flags;
	m_StreamSize += size;
	m_MemberCount++;
	// Routines built for the shorter table no longer describe this one.
	m_pStructToStream = nullptr;
	m_pStreamToStruct = nullptr;
}

void CFieldDescribe::SetStraightLine(StreamFunc structToStream, StreamFunc streamToStruct, int streamSize)
{
	if (streamSize != m_StreamSize)
		DESIGN_ERROR("straight-line routines built for another body size");
	m_pStructToStream = structToStream;
	m_pStreamToStruct = streamToStruct;
}

void CFieldDescribe::StructToStream(char *pStruct, char *pStream)
{
	if (m_pStructToStream != nullptr) {
		m_pStructToStream(pStruct, pStream);
		return;
	}
	for (int i = 0; i < m_MemberCount; i++) {
		const CMemberDescribe &m = m_Members[i];
		CopyMember(m, pStream + m.m_StreamOffset, pStruct + m.m_StructOffset);
	}
}

void CFieldDescribe::StreamToStruct(char *pStruct, char *pStream, int length)
{
	if (m_pStreamToStruct != nullptr && length >= m_StreamSize) {
		m_pStreamToStruct(pStruct, pStream);
		return;
	}
	for (int i = 0; i < m_MemberCount; i++) {
		const CMemberDescribe &m = m_Members[i];
		if (m.m_StreamOffset + m.m_Size > length) {
			// The body ends before this member does: it and the rest of the
			// structure read as zero.
			memset(pStruct + m.m_StructOffset, 0, m_StructSize - m.m_StructOffset);
			return;
		}
		CopyMember(m, pStruct + m.m_StructOffset, pStream + m.m_StreamOffset);
		if ((m.m_Flags & MEMBER_TEXT) != 0 && m.m_Size > 0)
			pStruct[m.m_StructOffset + m.m_Size - 1] = '\0';
	}
}
