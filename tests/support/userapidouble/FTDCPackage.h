// FTDCPackage.h (stand-in): the FTDC package as far as the request builders
// and the response dispatcher use it, for testing them without the protocol
// stack: the header fields in host order, PreparePackage and the accessors.
#ifndef PELKO_FTDCPACKAGE_H
#define PELKO_FTDCPACKAGE_H

#include "FieldSet.h"

struct TFTDCHeader {
	unsigned char Version;
	char Chain;
	unsigned short SequenceSeries;
	unsigned int TransactionId;
	unsigned int SequenceNumber;
	unsigned short FieldCount;
	unsigned short FTDCContentLength;
	unsigned int RequestId;
};

class CFTDCPackage : public CFieldSet
{
public:
	CFTDCPackage() : m_FTDCHeader() { m_FTDCHeader.Chain = 'L'; }

	// Empties the content (window right behind the head room), clears the
	// header and sets the transaction id, chain and version.
	void PreparePackage(unsigned int tid, unsigned char chain, unsigned char version)
	{
		AllocateMax();
		Truncate(0);
		m_FTDCHeader = TFTDCHeader();
		m_FTDCHeader.TransactionId = tid;
		m_FTDCHeader.Chain = (char)chain;
		m_FTDCHeader.Version = version;
	}

	unsigned int GetTID() const { return m_FTDCHeader.TransactionId; }
	void SetTID(unsigned int tid) { m_FTDCHeader.TransactionId = tid; }
	unsigned int GetRequestId() const { return m_FTDCHeader.RequestId; }
	void SetRequestId(unsigned int id) { m_FTDCHeader.RequestId = id; }
	unsigned char GetVersion() const { return m_FTDCHeader.Version; }
	char GetChain() const { return m_FTDCHeader.Chain; }
	void SetChain(char chain) { m_FTDCHeader.Chain = chain; }

	TFTDCHeader m_FTDCHeader;
};

#endif
