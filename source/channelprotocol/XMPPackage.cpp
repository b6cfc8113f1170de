/*
 * Parses and builds packages made of a one-byte type, a one-byte extension length and a big-endian
 * 16-bit body length, then an optional extension (tag, data length, data), then the body.
 * ValidPackage reads these from the buffer's front and narrows the buffer to the body; MakePackage
 * adds them with Push around a body already held.
 */
#include "XMPPackage.h"

#include "WireOrder.h"

#include <cstring>

CXMPPackage::CXMPPackage()
{
	// Zeroed so that the tag is 0, which MakePackage takes as no extension.
	memset(&m_Header, 0, sizeof(m_Header));
	memset(&m_ExtHeader, 0, sizeof(m_ExtHeader));
}

CXMPPackage::~CXMPPackage()
{
}

int CXMPPackage::GetActiveID()
{
	return m_Header.Type;
}

int CXMPPackage::ValidPackage()
{
	int present = Length();
	// -1 means more bytes are needed, both here and once the whole length is known; -2 and -3
	// reject the header outright.
	if (present < XMP_HEADER_LENGTH)
		return -1;
	const char *p = m_pHead;
	unsigned char type = (unsigned char)p[0];
	unsigned char extLength = (unsigned char)p[1];
	unsigned short bodyLength = ReadWire16(p + 2);
	if (bodyLength > XMP_MAX_BODY_LENGTH)
		return -2;
	// A one-byte extension could not hold its tag and data-length bytes; 0 means there is none.
	if (extLength == 1 || extLength > XMP_MAX_EXT_LENGTH)
		return -3;
	int whole = XMP_HEADER_LENGTH + extLength + bodyLength;
	if (present < whole)
		return -1;

	m_Header.Type = type;
	m_Header.ExtensionLength = extLength;
	m_Header.BodyLength = bodyLength;
	if (extLength == 0) {
		m_ExtHeader.Tag = 0;
		m_ExtHeader.DataLength = 0;
	} else {
		// The data length the peer announces is held to the extension it
		// sent, which itself fits the data area.
		const char *ext = p + XMP_HEADER_LENGTH;
		unsigned char dataLength = (unsigned char)ext[1];
		// With extLength 5, at most 3 data bytes are kept, whatever the peer announces.
		if (dataLength > extLength - 2)
			dataLength = (unsigned char)(extLength - 2);
		m_ExtHeader.Tag = (unsigned char)ext[0];
		m_ExtHeader.DataLength = dataLength;
		memcpy(m_ExtHeader.Data, ext + 2, dataLength);
	}
	// The buffer now spans the body alone; any bytes past whole stay outside it.
	m_pHead += XMP_HEADER_LENGTH + extLength;
	m_pTail = m_pHead + bodyLength;
	return whole;
}

int CXMPPackage::MakePackage()
{
	int bodyLength = Length();
	if (bodyLength < 0 || bodyLength > XMP_MAX_BODY_LENGTH)
		return -1;
	m_Header.BodyLength = (unsigned short)bodyLength;
	m_Header.ExtensionLength = 0;
	// A DataLength of 3 makes a 5-byte extension.
	if (m_ExtHeader.Tag != 0) {
		int extLength = 2 + m_ExtHeader.DataLength;
		char *ext = Push(extLength);
		if (ext == nullptr)
			return -1;
		ext[0] = (char)m_ExtHeader.Tag;
		ext[1] = (char)m_ExtHeader.DataLength;
		memcpy(ext + 2, m_ExtHeader.Data, m_ExtHeader.DataLength);
		m_Header.ExtensionLength = (unsigned char)extLength;
	}
	char *header = Push(XMP_HEADER_LENGTH);
	if (header == nullptr)
		return -1;
	header[0] = (char)m_Header.Type;
	header[1] = (char)m_Header.ExtensionLength;
	WriteWire16(header + 2, m_Header.BodyLength);
	return 0;
}

void CXMPPackage::SetExtHeader(unsigned char tag, unsigned char dataLength, unsigned char *data)
{
	if (dataLength > XMP_MAX_EXT_DATA_LENGTH)
		dataLength = XMP_MAX_EXT_DATA_LENGTH;
	m_ExtHeader.Tag = tag;
	m_ExtHeader.DataLength = dataLength;
	// A null or empty data leaves the tag set but with no data.
	if (dataLength > 0 && data != nullptr)
		memcpy(m_ExtHeader.Data, data, dataLength);
	else
		m_ExtHeader.DataLength = 0;
}
