/*
 * Converts between the 20-byte big-endian FTDC header on the wire and the host-order TFTDCHeader
 * held in the package, around the field set that forms the content. ValidPackage parses and checks
 * a received header, then moves the window past it. MakePackage counts the content's fields and
 * length and writes the header into the head room in front of it. PreparePackage and
 * PrepareResponse reset a package for building, and CreatePackage allocates a new one.
 */
#include "FTDCPackage.h"

#include "WireOrder.h"

#include <cstring>

CFTDCPackage::CFTDCPackage()
{
	// Zeroing sets the version, ids and counts to 0; Chain is then 'L', so a new package counts as
	// the last of its answer.
	memset(&m_FTDCHeader, 0, sizeof(m_FTDCHeader));
	m_FTDCHeader.Chain = FTDC_CHAIN_LAST;
}

CFTDCPackage::~CFTDCPackage()
{
}

int CFTDCPackage::GetActiveID()
{
	return m_FTDCHeader.SequenceSeries;
}

int CFTDCPackage::ValidPackage()
{
	int present = Length();
	// Fewer than 20 bytes cannot hold the header, so nothing is read.
	if (present < FTDC_HEADER_LENGTH)
		return -1;
	const char *p = m_pHead;
	m_FTDCHeader.Version = (unsigned char)p[0];
	m_FTDCHeader.Chain = p[1];
	m_FTDCHeader.SequenceSeries = ReadWire16(p + 2);
	m_FTDCHeader.TransactionId = ReadWire32(p + 4);
	m_FTDCHeader.SequenceNumber = ReadWire32(p + 8);
	m_FTDCHeader.FieldCount = ReadWire16(p + 12);
	m_FTDCHeader.FTDCContentLength = ReadWire16(p + 14);
	m_FTDCHeader.RequestId = ReadWire32(p + 16);
	// Example: 50 bytes with FTDCContentLength 30 pass (50 - 20 = 30), while 31 gives -2; either
	// way the parsed header stays in m_FTDCHeader.
	if (present - FTDC_HEADER_LENGTH != m_FTDCHeader.FTDCContentLength)
		return -2;
	// The window now starts at the content; the returned length is the one from before the pop.
	Pop(FTDC_HEADER_LENGTH);
	return present;
}

int CFTDCPackage::MakePackage()
{
	int content = Length();
	// The content must fit the 16-bit FTDCContentLength; 65536 bytes would wrap to 0.
	if (content < 0 || content > 0xFFFF)
		return -1;
	int fields = 0;
	// Fields are counted before Push moves m_pHead onto the header bytes.
	for (CFieldTypeIterator it(m_pHead, m_pTail); it.m_pCurrData != nullptr; it.Next())
		fields++;
	char *p = Push(FTDC_HEADER_LENGTH);
	// Null when the head room has fewer than 20 bytes; m_FTDCHeader is then left unchanged.
	if (p == nullptr)
		return -1;
	m_FTDCHeader.FTDCContentLength = (unsigned short)content;
	m_FTDCHeader.FieldCount = (unsigned short)fields;
	p[0] = (char)m_FTDCHeader.Version;
	p[1] = m_FTDCHeader.Chain;
	WriteWire16(p + 2, m_FTDCHeader.SequenceSeries);
	WriteWire32(p + 4, m_FTDCHeader.TransactionId);
	WriteWire32(p + 8, m_FTDCHeader.SequenceNumber);
	WriteWire16(p + 12, m_FTDCHeader.FieldCount);
	WriteWire16(p + 14, m_FTDCHeader.FTDCContentLength);
	WriteWire32(p + 16, m_FTDCHeader.RequestId);
	return 0;
}

void CFTDCPackage::PreparePackage(unsigned int tid, unsigned char chain, unsigned char version)
{
	// Discards any earlier content, including a header pushed by an earlier MakePackage.
	AllocateMax();
	Truncate(0);
	memset(&m_FTDCHeader, 0, sizeof(m_FTDCHeader));
	m_FTDCHeader.TransactionId = tid;
	m_FTDCHeader.Chain = (char)chain;
	m_FTDCHeader.Version = version;
}

void CFTDCPackage::PrepareResponse(CFTDCPackage *pRequest, unsigned int tid, unsigned char chain,
	unsigned char version)
{
	PreparePackage(tid, chain, version);
	// Only RequestId comes from the request; the sequence fields stay 0 from PreparePackage.
	m_FTDCHeader.RequestId = pRequest->m_FTDCHeader.RequestId;
}

CFTDCPackage *CFTDCPackage::CreatePackage(int nHeaderReserve)
{
	CFTDCPackage *pPackage = new CFTDCPackage();
	// The caller owns the returned package.
	pPackage->ConstructAllocate(FTDC_PACKAGE_MAX_SIZE, nHeaderReserve);
	return pPackage;
}

void CFTDCPackage::OutputHeader(CLogger *pLogger)
{
	pLogger->output(LOG_LEVEL_DUMP, "\tFTDC PACKAGE HEADER\n");
	pLogger->output(LOG_LEVEL_DUMP, "\tVersion[0X%02X],Chain[0X%02X],SequenceSeries[%d],",
		(unsigned)m_FTDCHeader.Version, (unsigned)(unsigned char)m_FTDCHeader.Chain,
		(int)m_FTDCHeader.SequenceSeries);
	pLogger->output(LOG_LEVEL_DUMP, "TransactionId[0X%08X],SequenceNumber[%d]\n", m_FTDCHeader.TransactionId,
		(int)m_FTDCHeader.SequenceNumber);
	pLogger->output(LOG_LEVEL_DUMP, "\tFieldCount[%d],FTDCContentLength[%d],RequestId[%d]\n",
		(int)m_FTDCHeader.FieldCount, (int)m_FTDCHeader.FTDCContentLength, (int)m_FTDCHeader.RequestId);
}
