// ReferenceCodec.h: the body encoding written out member by member, byte by
// byte, straight from a descriptor's member table. Tests and the fuzzer hold
// every faster path of the library against it.
#ifndef PELKO_TEST_REFERENCECODEC_H
#define PELKO_TEST_REFERENCECODEC_H

#include "FieldDescribe.h"

// Numbers go most significant byte first: on this little-endian host, the
// member's bytes reversed. Text goes as it stands.
inline void ReferenceStructToStream(const CFieldDescribe &d, const char *pStruct, char *pStream)
{
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		bool reversed = m.m_Type != MT_STRING;
		for (int k = 0; k < m.m_Size; k++)
			pStream[m.m_StreamOffset + k] = pStruct[m.m_StructOffset + (reversed ? m.m_Size - 1 - k : k)];
	}
}

// A member not wholly inside the body, and everything from its place in the
// structure to the structure's end, reads as zero; the gap bytes of a body
// decoded whole keep what they held; a text member's last byte reads as NUL.
// Reads nothing at or past length.
inline void ReferenceStreamToStruct(const CFieldDescribe &d, char *pStruct, const char *pStream, int length)
{
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		if (m.m_StreamOffset + m.m_Size > length) {
			for (int b = m.m_StructOffset; b < d.m_StructSize; b++)
				pStruct[b] = 0;
			return;
		}
		bool reversed = m.m_Type != MT_STRING;
		for (int k = 0; k < m.m_Size; k++)
			pStruct[m.m_StructOffset + (reversed ? m.m_Size - 1 - k : k)] = pStream[m.m_StreamOffset + k];
		if ((m.m_Flags & MEMBER_TEXT) != 0)
			pStruct[m.m_StructOffset + m.m_Size - 1] = 0;
	}
}

// A body of the given length as a decode gives it back when encoded again:
// the last byte of every text member wholly inside it made NUL, in place.
inline void ReferenceAsReceived(const CFieldDescribe &d, char *pStream, int length)
{
	for (int i = 0; i < d.m_MemberCount; i++) {
		const CMemberDescribe &m = d.m_Members[i];
		if ((m.m_Flags & MEMBER_TEXT) != 0 && m.m_StreamOffset + m.m_Size <= length)
			pStream[m.m_StreamOffset + m.m_Size - 1] = 0;
	}
}

#endif
