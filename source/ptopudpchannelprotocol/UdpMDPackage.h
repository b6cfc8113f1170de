// UdpMDPackage.h: the text records of the UDP market-data server, one record
// per datagram: a lead byte, fields each followed by '^', and '~'.
//
//   login         0x60 "0x00003000" <TCP session id, %d> '~'
//   login answer  0x60 "0x00003001" <id, %d> '~'
//   depth         0x60 <26 fields> '~'
//   for-quote     '#'  <6 fields> '~'
//   heartbeat     0x60 '~'
//
// An integer is written "%d" of its 32 bits, a double "%.3f", a text as its
// bytes; the null integer 0xFFFFFFFF and a double of DBL_MAX or more (or NaN)
// are the one byte 0xFF. Writing starts at the start of the buffer; reading
// walks the window by a position, starting at 1, and never goes past the
// record's end (its '~', a NUL byte or the end of the window). A field is
// copied into a bounded work area, ended by a NUL, and numbers are read from
// there in the C locale; a field longer than its work area is cut, and the
// position still moves past its '^'.
#ifndef PELKO_UDPMDPACKAGE_H
#define PELKO_UDPMDPACKAGE_H

#include "FtdData.h"
#include "Package.h"

// Record ids of GetTID.
const unsigned int UDPMD_TID_LOGIN = 0x3000;
const unsigned int UDPMD_TID_LOGIN_ANSWER = 0x3001;
const unsigned int UDPMD_TID_DEPTH_MARKET_DATA = 0xF101;
const unsigned int UDPMD_TID_FOR_QUOTE_RSP = 0xF102;

const char UDPMD_LEAD = 0x60;
const char UDPMD_FOR_QUOTE_LEAD = '#';
const char UDPMD_FIELD_END = '^';
const char UDPMD_RECORD_END = '~';
const char UDPMD_NULL_FIELD = static_cast<char>(0xFF);
// Length of the login and login-answer prefixes (lead and ten characters).
const int UDPMD_PREFIX_LENGTH = 11;
// The buffer of a package made by CreatePackage, without head room.
const int UDPMD_PACKAGE_SIZE = 1024;
// Work areas of the reader, their NUL included.
const int UDPMD_NUMBER_AREA = 64;
const int UDPMD_TEXT_AREA = 512;

class CUdpMDPackage : public CPackage
{
public:
	CUdpMDPackage();
	~CUdpMDPackage() override;

	int GetActiveID() override;
	int ValidPackage() override;
	int MakePackage() override;

	// 0x3000 or 0x3001 for a record that begins with the login or the
	// login-answer prefix; else 0xF101 for the lead 0x60, 0xF102 for '#', 0.
	virtual unsigned int GetTID();
	// The number after the login prefix (atol's rules), 0 for other records.
	virtual unsigned int GetTCPSessionID();

	// The writers: each starts at the start of the buffer and returns the
	// record's length, or -1 with an empty window when the record does not
	// fit the buffer (nothing is written past it).
	virtual int makeUserLogin(const unsigned int &nTCPSessionID);
	virtual int makeRspUserLogin(const unsigned int &nID);
	virtual int makeMarketData(const unsigned int &nLeading, CFTDDepthMarketDataField *pDepth);
	virtual int getMarketData(unsigned int &nLeading, CFTDDepthMarketDataField *pDepth);
	virtual int makeForQuoteRsp(CFTDForQuoteRspField *pForQuote);
	virtual int getForQuoteRsp(CFTDForQuoteRspField *pForQuote);

	// Append one field and its '^' at the end of the window: 0, or -1 when
	// it does not fit (nothing is appended).
	virtual int setLongField(const unsigned int &nValue);
	virtual int setDoubleField(const double &dValue);
	virtual int setStringField(const char *pszValue);

	// Read the field at the position and move the position past it. The
	// text is the reader's work area, valid until the next read.
	virtual const char *getFieldAsString(int &nPos);
	virtual long getFieldAsLong(int &nPos);
	virtual double getFieldAsDouble(int &nPos);

	// A buffer of 1024 bytes behind nHeadRoom bytes of head room.
	void CreatePackage(int nHeadRoom);

protected:
	// Starts a record at the start of the buffer: false without a buffer.
	bool BeginRecord();
	// Appends bytes at the end of the window when they fit.
	bool Append(const char *pData, int nLength);
	int EndRecord(bool bFits);
	// Copies the field at nPos into the work area (at most nArea - 1 bytes,
	// NUL-ended) and moves nPos past its '^', or onto the record's end when
	// no '^' comes first (the field is then empty).
	void ReadField(int &nPos, char *pArea, int nArea);
	// True when the byte at nPos is the null marker; the position then moves
	// past it and its '^'.
	bool ReadNullField(int &nPos);

	char m_szNumber[UDPMD_NUMBER_AREA];
	char m_szText[UDPMD_TEXT_AREA];
};

#endif
