// FTDCPackage.h: the FTDC package, a 20-byte header in front of a field set.
// Header on the wire (big-endian): Version (1), Chain (1), SequenceSeries
// (2), TransactionId (4), SequenceNumber (4), FieldCount (2),
// FTDCContentLength (2), RequestId (4).
#ifndef PELKO_FTDCPACKAGE_H
#define PELKO_FTDCPACKAGE_H

#include "CLogger.h"
#include "FieldSet.h"

const int FTDC_HEADER_LENGTH = 20;
// Content room of the packages the API builds.
const int FTDC_PACKAGE_MAX_SIZE = 4000;
// A package that is the last (or only) one of its answer.
const char FTDC_CHAIN_LAST = 'L';

// The header in host order.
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
	CFTDCPackage();

	// The sequence series.
	int GetActiveID() override;
	// Reads the header at the window's start. -1 below 20 bytes; -2 when the
	// bytes behind the header are not exactly FTDCContentLength. Otherwise
	// moves the window onto the content and returns the whole length.
	int ValidPackage() override;
	// Sets FTDCContentLength and FieldCount from the content and puts the
	// header in front of it; -1 without head room or with more content than
	// the header can count.
	int MakePackage() override;
	~CFTDCPackage() override;

	// Empties the content (window right behind the head room), clears the
	// header and sets the transaction id, chain and version.
	void PreparePackage(unsigned int tid, unsigned char chain, unsigned char version);
	// The same, taking RequestId from the request.
	void PrepareResponse(CFTDCPackage *pRequest, unsigned int tid, unsigned char chain, unsigned char version);

	// A new package with 4000 bytes of content room behind the head room.
	static CFTDCPackage *CreatePackage(int nHeaderReserve);

	// The header, in four calls at level 7.
	void OutputHeader(CLogger *pLogger);

	TFTDCHeader *GetFTDCHeader() { return &m_FTDCHeader; }
	unsigned int GetTID() const { return m_FTDCHeader.TransactionId; }
	void SetTID(unsigned int tid) { m_FTDCHeader.TransactionId = tid; }
	unsigned int GetRequestId() const { return m_FTDCHeader.RequestId; }
	void SetRequestId(unsigned int id) { m_FTDCHeader.RequestId = id; }
	unsigned char GetVersion() const { return m_FTDCHeader.Version; }
	char GetChain() const { return m_FTDCHeader.Chain; }
	void SetChain(char chain) { m_FTDCHeader.Chain = chain; }
	unsigned short GetSequenceSeries() const { return m_FTDCHeader.SequenceSeries; }
	unsigned int GetSequenceNumber() const { return m_FTDCHeader.SequenceNumber; }

	TFTDCHeader m_FTDCHeader;
};

#endif
