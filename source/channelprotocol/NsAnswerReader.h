// NsAnswerReader.h: reads a name server's answer, a bare sequence of groups of
// front addresses, chunk by chunk as the connection delivers it, and turns each
// record into a front address.
//
// Answer layout: groups, each a 2-byte header {type: signed 8-bit, count:
// signed 8-bit} followed by count records (none for a count of 0 or less).
// Types below 3 carry IPv4 records of 6 bytes, types 3 and above IPv6 records
// of 18 bytes; both hold the address in network order, then the port
// little-endian. The channel word of a group's fronts: type 0 "udp", 1 "tcp",
// 2 "ssl", 3 "tcp6", 4 "ssl6"; any other negative type "tcp", any other type
// above 4 "tcp6".
//
// The answer carries no length. Behind the last record of a group (behind
// its header when it has none), the bytes of the chunk that holds that end
// decide: 3 or more start the next group header, fewer end the answer (1 or
// 2 such bytes are ignored).
#ifndef PELKO_NSANSWERREADER_H
#define PELKO_NSANSWERREADER_H

#include <string>

// What the reader reports to its owner.
class CNsAnswerHandler
{
public:
	virtual ~CNsAnswerHandler() {}
	// The first group header of the answer arrived: the fronts named
	// before are to be replaced. The owner may set the proxy here, before
	// the first record is turned into an address.
	virtual void OnNsAnswerStart() = 0;
	// One front address of the answer, NUL-ended, at most 255 characters.
	virtual void OnNsFront(char *pszAddress) = 0;
};

// The size of the answer buffer: the bytes of one read plus the unread rest
// of the read before.
const int NS_ANSWER_BUFFER_SIZE = 4096;
// The longest front address (the buffer holds one more byte for the NUL).
const int NS_FRONT_ADDRESS_SIZE = 256;
// The most fronts one answer registers. A real answer names a handful; one
// that goes on beyond this is taken as complete with the fronts read so far
// (one diagnostic line), so that a name server cannot make the process hold
// fronts without end.
const int NS_ANSWER_MAX_FRONTS = 1024;

class CNsAnswerReader
{
public:
	enum EResult
	{
		// The answer goes on: more bytes are awaited.
		NS_ANSWER_MORE = 0,
		// The answer is over: its last group's records are all read and
		// fewer than 3 bytes follow them in the chunk, or it named more than
		// NS_ANSWER_MAX_FRONTS fronts.
		NS_ANSWER_COMPLETE = 1,
	};

	explicit CNsAnswerReader(CNsAnswerHandler *pHandler);

	// Starts a new answer: no header seen, nothing pending, no proxy.
	void Reset();

	// Fronts of this answer are reached through the name server's proxy:
	// every address takes the form type://host:port/user:password@phost:pport.
	void SetProxy(const char *pszType, const char *pszUser, const char *pszPassword,
		const char *pszProxyHost, int nProxyPort);

	// Reads one received chunk. Every complete record is reported at once;
	// a cut first header or a cut record is kept until its rest arrives.
	// After NS_ANSWER_COMPLETE further chunks are ignored (same result)
	// until Reset.
	EResult Feed(const char *pData, int nLength);

	// True once the first group header has arrived.
	bool HeaderArrived() const { return !m_bHeaderExpected; }
	// The type of the current group (1 before any header).
	int GetGroupType() const { return m_nGroupType; }
	// The records of the current group not yet read.
	int GetRecordsLeft() const { return m_nRecordsLeft; }
	// The bytes of a cut header or record kept from the chunks before.
	int GetPending() const { return m_nPending; }
	// The number of fronts reported for this answer.
	int GetFrontCount() const { return m_nFronts; }

	// The record size of a group type: 6 below 3, 18 otherwise.
	static int RecordSize(int nGroupType);

	// Writes the front address of one record of a group of the type into
	// the buffer (NS_FRONT_ADDRESS_SIZE bytes), cut to 255 characters.
	void FormatFront(char *pszBuffer, int nGroupType, const unsigned char *pRecord) const;

	// A text for diagnostics that names the channel word, host and port of a
	// front address only: a proxy's user and password never appear in it.
	static std::string PrintableFront(const char *pszAddress);

	CNsAnswerReader(const CNsAnswerReader &) = delete;
	CNsAnswerReader &operator=(const CNsAnswerReader &) = delete;

private:
	// Reads what the buffer holds from its start up to nLength. bChunkEnds
	// tells whether these are the last bytes of the chunk: only then do
	// fewer than 3 bytes behind a group end the answer; otherwise they wait
	// for the rest of the chunk. Leaves the unread rest pending at the start
	// of the buffer.
	EResult Parse(int nLength, bool bChunkEnds);

	CNsAnswerHandler *m_pHandler;
	bool m_bHeaderExpected;
	bool m_bEnded;
	int m_nGroupType;
	int m_nRecordsLeft;
	int m_nPending;
	int m_nFronts;
	bool m_bProxy;
	std::string m_proxyType;
	std::string m_proxyUser;
	std::string m_proxyPassword;
	std::string m_proxyHost;
	int m_nProxyPort;
	unsigned char m_buffer[NS_ANSWER_BUFFER_SIZE];
};

#endif
