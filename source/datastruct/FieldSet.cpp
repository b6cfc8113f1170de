/*
 * Builds and reads field areas. AllocField writes a big-endian id and length header at the package
 * tail. The iterators walk from a start pointer to an end pointer and stop at a truncated header
 * or an overlong body. GetSingleField runs a filtered iterator over the window from head to tail
 * and decodes the first match through the descriptor. FIELD_DEBUG logs a decoded structure at dump
 * level, one line per member.
 */
#include "FieldSet.h"

#include <cfloat>
#include <cstring>
#include <string>

namespace {

const int FIELD_HEADER_LENGTH = 4;

const int FIELD_DEBUG_LEVEL = LOG_LEVEL_DUMP;

char g_szFieldStart[] = "\tFIELD [%s] START\n";
char g_szFieldEnd[] = "\tFIELD [%s] END\n";
char g_szMember[] = "\t\t\t[%s][%d]";
char g_szNumber[] = "[%d]\n";
char g_szText[] = "[%s]\n";
char g_szFloat[] = "[%f]\n";
char g_szDouble[] = "[%lf]\n";
char g_szNoValue[] = "[]\n";
char g_szLineEnd[] = "\n";

inline unsigned short ReadWord(const char *p)
{
	const unsigned char *u = (const unsigned char *)p;
	// Big-endian: the bytes 0x01 0x02 give 258.
	return (unsigned short)((u[0] << 8) | u[1]);
}

inline void WriteWord(char *p, unsigned short v)
{
	p[0] = (char)(v >> 8);
	p[1] = (char)(v & 0xFF);
}

}

CFieldSet::CFieldSet()
{
}

CFieldSet::~CFieldSet()
{
}

char *CFieldSet::AllocField(unsigned short fieldID, unsigned short length)
{
	if (m_pPackageBuffer == nullptr)
		return nullptr;
	char *bufferEnd = m_pPackageBuffer->m_pData + m_pPackageBuffer->m_nLength;
	// Using <= means the field must end strictly before the buffer end. With 10 bytes left, a
	// 6-byte body (4 + 6 = 10) is refused and a 5-byte body is accepted.
	if (bufferEnd - m_pTail <= FIELD_HEADER_LENGTH + (int)length)
		return nullptr;
	char *header = m_pTail;
	WriteWord(header, fieldID);
	WriteWord(header + 2, length);
	// The tail moves past the header and the body; the body bytes are left for the caller to fill.
	m_pTail = header + FIELD_HEADER_LENGTH + length;
	return header + FIELD_HEADER_LENGTH;
}

int CFieldSet::GetSingleField(CFieldDescribe *pDescribe, void *pStruct)
{
	CNamedFieldIterator it(m_pHead, m_pTail, pDescribe);
	return it.Retrieve(pStruct);
}

CFieldIteratorBase::CFieldIteratorBase(char *pStart, char *pEnd, CFieldDescribe *pDescribe)
	: m_CurrFieldID(0), m_CurrLength(0), m_pDescribe(pDescribe), m_pEnd(pEnd),
	  m_pCursor(pStart), m_pCurrData(nullptr)
{
	// The iterator is built already standing on the first field that passes the filter, so
	// Retrieve works without a first Next.
	Walk();
}

void CFieldIteratorBase::Next()
{
	// Cleared first, so a walk that finds nothing leaves no current field.
	m_pCurrData = nullptr;
	Walk();
}

void CFieldIteratorBase::Walk()
{
	while (m_pEnd - m_pCursor >= FIELD_HEADER_LENGTH) {
		m_CurrFieldID = ReadWord(m_pCursor);
		m_CurrLength = ReadWord(m_pCursor + 2);
		m_pCursor += FIELD_HEADER_LENGTH;
		if (m_pEnd - m_pCursor < m_CurrLength) {
			// The body runs past the area: nothing behind this header can
			// be trusted, and a later Next must not read the body as fields.
			m_pCursor = m_pEnd;
			return;
		}
		char *body = m_pCursor;
		m_pCursor += m_CurrLength;
		// A null descriptor, as CFieldTypeIterator passes, accepts every id. Otherwise a field of
		// another id is skipped and the loop reads the next header.
		if (m_pDescribe == nullptr || m_CurrFieldID == m_pDescribe->m_FieldID) {
			m_pCurrData = body;
			return;
		}
	}
}

CNamedFieldIterator::CNamedFieldIterator(char *pStart, char *pEnd, CFieldDescribe *pDescribe)
	: CFieldIteratorBase(pStart, pEnd, pDescribe)
{
}

int CFieldIteratorBase::Decode(CFieldDescribe *pDescribe, void *pStruct)
{
	if (m_pCurrData == nullptr)
		return 0;
	// The received length bounds the decode. The result is still the descriptor's full body size,
	// even when a shorter body left trailing members zero.
	pDescribe->StreamToStruct((char *)pStruct, m_pCurrData, m_CurrLength);
	return pDescribe->m_StreamSize;
}

int CNamedFieldIterator::Retrieve(void *pStruct)
{
	return Decode(m_pDescribe, pStruct);
}

CFieldTypeIterator::CFieldTypeIterator(char *pStart, char *pEnd)
	: CFieldIteratorBase(pStart, pEnd, nullptr)
{
}

int CFieldTypeIterator::Retrieve(CFieldDescribe *pDescribe, void *pStruct)
{
	return Decode(pDescribe, pStruct);
}

void FIELD_DEBUG(char *pField, CFieldDescribe *pDescribe, CLogger *pLogger)
{
	pLogger->output(FIELD_DEBUG_LEVEL, g_szFieldStart, pDescribe->m_FieldName);
	for (int i = 0; i < pDescribe->m_MemberCount; i++) {
		const CMemberDescribe &m = pDescribe->m_Members[i];
		const char *value = pField + m.m_StructOffset;
		pLogger->output(FIELD_DEBUG_LEVEL, g_szMember, m.m_Name, m.m_Type);
		switch (m.m_Type) {
		case MT_STRING:
			if (m.m_Size == 1) {
				// A one-byte member prints as its unsigned number, 0 to 255.
				pLogger->output(FIELD_DEBUG_LEVEL, g_szNumber, (int)(unsigned char)value[0]);
			} else {
				// A char array need not hold a NUL: show at most its width.
				std::string text(value, strnlen(value, m.m_Size > 0 ? m.m_Size : 0));
				pLogger->output(FIELD_DEBUG_LEVEL, g_szText, text.c_str());
			}
			break;
		case MT_SHORT: {
			unsigned short v;
			memcpy(&v, value, sizeof(v));
			pLogger->output(FIELD_DEBUG_LEVEL, g_szNumber, (int)v);
			break;
		}
		case MT_INT: {
			int v;
			memcpy(&v, value, sizeof(v));
			pLogger->output(FIELD_DEBUG_LEVEL, g_szNumber, v);
			break;
		}
		case MT_FLOAT: {
			float v;
			memcpy(&v, value, sizeof(v));
			pLogger->output(FIELD_DEBUG_LEVEL, g_szFloat, (double)v);
			break;
		}
		case MT_DOUBLE: {
			double v;
			memcpy(&v, value, sizeof(v));
			// The largest finite double marks a value that is not set.
			if (v == DBL_MAX)
				pLogger->output(FIELD_DEBUG_LEVEL, g_szNoValue);
			else
				pLogger->output(FIELD_DEBUG_LEVEL, g_szDouble, v);
			break;
		}
		default:
			pLogger->output(FIELD_DEBUG_LEVEL, g_szLineEnd);
			break;
		}
	}
	pLogger->output(FIELD_DEBUG_LEVEL, g_szFieldEnd, pDescribe->m_FieldName);
}
