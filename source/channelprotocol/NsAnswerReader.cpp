// NsAnswerReader.cpp: the name server's answer, read chunk by chunk.
#include "NsAnswerReader.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace
{
const int NS_GROUP_HEADER_SIZE = 2;
const int NS_IPV4_RECORD_SIZE = 6;
const int NS_IPV6_RECORD_SIZE = 18;

// After the last record of a group, at least this many bytes in the chunk
// are read as the next group header; fewer end the answer.
const int NS_NEXT_HEADER_MIN = 3;

// The channel word of the fronts of a group type.
const char *ChannelOfGroup(int nGroupType)
{
	switch (nGroupType)
	{
	case 0:
		return "udp";
	case 2:
		return "ssl";
	case 4:
		return "ssl6";
	default:
		// 1 and every negative type: IPv4 over TCP; 3 and every type above
		// 4: IPv6 over TCP.
		return nGroupType < 3 ? "tcp" : "tcp6";
	}
}

// snprintf that keeps a cut address NUL-ended and never reports the cut.
template <typename... Args>
void FormatAddress(char *pszBuffer, const char *pszFormat, Args... args)
{
	int n = snprintf(pszBuffer, NS_FRONT_ADDRESS_SIZE, pszFormat, args...);
	if (n < 0)
		pszBuffer[0] = '\0';
}
} // namespace

CNsAnswerReader::CNsAnswerReader(CNsAnswerHandler *pHandler)
	: m_pHandler(pHandler)
{
	Reset();
}

void CNsAnswerReader::Reset()
{
	m_bHeaderExpected = true;
	m_bEnded = false;
	m_nGroupType = 1;
	m_nRecordsLeft = 0;
	m_nPending = 0;
	m_nFronts = 0;
	m_bProxy = false;
	m_proxyType.clear();
	m_proxyUser.clear();
	m_proxyPassword.clear();
	m_proxyHost.clear();
	m_nProxyPort = 0;
}

void CNsAnswerReader::SetProxy(const char *pszType, const char *pszUser, const char *pszPassword,
	const char *pszProxyHost, int nProxyPort)
{
	m_bProxy = pszType != nullptr && pszType[0] != '\0';
	m_proxyType = pszType != nullptr ? pszType : "";
	m_proxyUser = pszUser != nullptr ? pszUser : "";
	m_proxyPassword = pszPassword != nullptr ? pszPassword : "";
	m_proxyHost = pszProxyHost != nullptr ? pszProxyHost : "";
	m_nProxyPort = nProxyPort;
}

int CNsAnswerReader::RecordSize(int nGroupType)
{
	return nGroupType < 3 ? NS_IPV4_RECORD_SIZE : NS_IPV6_RECORD_SIZE;
}

void CNsAnswerReader::FormatFront(char *pszBuffer, int nGroupType, const unsigned char *pRecord) const
{
	char host[INET6_ADDRSTRLEN];
	int nPort;
	if (RecordSize(nGroupType) == NS_IPV4_RECORD_SIZE)
	{
		if (inet_ntop(AF_INET, pRecord, host, sizeof(host)) == nullptr)
			host[0] = '\0';
		nPort = pRecord[4] | (pRecord[5] << 8);
	}
	else
	{
		if (inet_ntop(AF_INET6, pRecord, host, sizeof(host)) == nullptr)
			host[0] = '\0';
		nPort = pRecord[16] | (pRecord[17] << 8);
	}
	if (m_bProxy)
		FormatAddress(pszBuffer, "%s://%s:%d/%s:%s@%s:%d", m_proxyType.c_str(), host, nPort,
			m_proxyUser.c_str(), m_proxyPassword.c_str(), m_proxyHost.c_str(), m_nProxyPort);
	else
		FormatAddress(pszBuffer, "%s://%s:%d", ChannelOfGroup(nGroupType), host, nPort);
}

std::string CNsAnswerReader::PrintableFront(const char *pszAddress)
{
	if (pszAddress == nullptr)
		return std::string();
	std::string text(pszAddress);
	size_t nHost = text.find("://");
	nHost = nHost == std::string::npos ? 0 : nHost + 3;
	size_t nPath = text.find('/', nHost);
	if (nPath != std::string::npos)
		text.resize(nPath);
	// A text without a channel word may still carry credentials before an '@'.
	size_t nAt = text.find('@', nHost);
	if (nAt != std::string::npos)
		text.erase(nHost, nAt + 1 - nHost);
	return text;
}

CNsAnswerReader::EResult CNsAnswerReader::Feed(const char *pData, int nLength)
{
	if (m_bEnded)
		return NS_ANSWER_COMPLETE;
	if (pData == nullptr || nLength < 0)
		nLength = 0;
	// The chunk is taken in as many pieces as the buffer needs: each piece
	// fills what the pending rest leaves free, and only the bytes stored are
	// read. Between pieces the pending rest is shorter than one record, so
	// nothing is ever dropped.
	do
	{
		int nTake = NS_ANSWER_BUFFER_SIZE - m_nPending;
		if (nTake > nLength)
			nTake = nLength;
		if (nTake > 0)
			memcpy(m_buffer + m_nPending, pData, nTake);
		pData += nTake;
		nLength -= nTake;
		if (Parse(m_nPending + nTake, nLength == 0) == NS_ANSWER_COMPLETE)
		{
			m_bEnded = true;
			return NS_ANSWER_COMPLETE;
		}
	} while (nLength > 0);
	return NS_ANSWER_MORE;
}

CNsAnswerReader::EResult CNsAnswerReader::Parse(int nLength, bool bChunkEnds)
{
	int nPos = 0;
	EResult eResult = NS_ANSWER_MORE;
	if (m_bHeaderExpected)
	{
		if (nLength < NS_GROUP_HEADER_SIZE)
		{
			m_nPending = nLength;
			return NS_ANSWER_MORE;
		}
		m_nGroupType = (signed char)m_buffer[0];
		m_nRecordsLeft = (signed char)m_buffer[1];
		nPos = NS_GROUP_HEADER_SIZE;
		m_bHeaderExpected = false;
		m_pHandler->OnNsAnswerStart();
	}
	for (;;)
	{
		int nRecordSize = RecordSize(m_nGroupType);
		while (m_nRecordsLeft > 0 && nLength - nPos >= nRecordSize)
		{
			if (m_nFronts >= NS_ANSWER_MAX_FRONTS)
			{
				printf("Name server answer: more than %d fronts, the rest is ignored\n", NS_ANSWER_MAX_FRONTS);
				fflush(stdout);
				m_nPending = 0;
				return NS_ANSWER_COMPLETE;
			}
			char address[NS_FRONT_ADDRESS_SIZE];
			FormatFront(address, m_nGroupType, m_buffer + nPos);
			nPos += nRecordSize;
			m_nRecordsLeft--;
			m_nFronts++;
			m_pHandler->OnNsFront(address);
		}
		// A cut record waits for its rest.
		if (m_nRecordsLeft > 0)
			break;
		if (nLength - nPos < NS_NEXT_HEADER_MIN)
		{
			// Behind the last record of the group: fewer than 3 bytes end
			// the answer, unless the chunk goes on in the next piece.
			if (bChunkEnds)
			{
				nPos = nLength;
				eResult = NS_ANSWER_COMPLETE;
			}
			break;
		}
		m_nGroupType = (signed char)m_buffer[nPos];
		m_nRecordsLeft = (signed char)m_buffer[nPos + 1];
		nPos += NS_GROUP_HEADER_SIZE;
	}
	m_nPending = nLength - nPos;
	if (m_nPending > 0 && nPos > 0)
		memmove(m_buffer, m_buffer + nPos, m_nPending);
	return eResult;
}
