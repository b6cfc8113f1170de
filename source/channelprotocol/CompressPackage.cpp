/*
 * Reads and writes the 2-byte compression header: ValidPackage takes id and method from the
 * window's front and consumes them, and MakePackage writes them in front.
 */
#include "CompressPackage.h"

CCompressPackage::CCompressPackage() : m_Id(0), m_Method(0)
{
}

CCompressPackage::~CCompressPackage()
{
}

int CCompressPackage::GetActiveID()
{
	return m_Id;
}

int CCompressPackage::ValidPackage()
{
	int whole = Length();
	if (whole < COMPRESS_HEADER_LENGTH)
		return -1;
	m_Id = (unsigned char)m_pHead[0];
	m_Method = (unsigned char)m_pHead[1];
	Pop(COMPRESS_HEADER_LENGTH);
	return whole;
}

int CCompressPackage::MakePackage()
{
	char *header = Push(COMPRESS_HEADER_LENGTH);
	if (header == nullptr)
		return -1;
	header[0] = (char)m_Id;
	header[1] = (char)m_Method;
	return 0;
}
