// FakeChannel.h: a channel without a socket for the protocol tests: reads
// come from a queue of chunks the test fills, writes go to a string with a
// room the test sets, and either side can be made to fail.
#ifndef PELKO_TEST_FAKECHANNEL_H
#define PELKO_TEST_FAKECHANNEL_H

#include "Channel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

class CFakeChannel : public CChannel
{
public:
	explicit CFakeChannel(TChannelType type = CHANNEL_STREAM, int id = 1000) : CChannel(type, id) {}

	std::deque<std::string> m_reads;  // one chunk per read; empty: would block
	bool m_bReadFails = false;
	std::string m_written;
	long m_nWriteRoom = 1L << 30;  // bytes the "socket" still takes
	bool m_bWriteFails = false;
	int m_nWrites = 0;
	int m_nDisconnects = 0;

protected:
	int ReadImp(int size, char *buffer) override
	{
		if (m_bReadFails)
			return -1;
		if (m_reads.empty())
			return 0;
		if (size <= 0)
			return -1;
		std::string &chunk = m_reads.front();
		int n = std::min(size, static_cast<int>(chunk.size()));
		memcpy(buffer, chunk.data(), static_cast<size_t>(n));
		chunk.erase(0, static_cast<size_t>(n));
		if (chunk.empty())
			m_reads.pop_front();
		return n;
	}
	int WriteImp(int size, char *data) override
	{
		m_nWrites++;
		if (m_bWriteFails || size <= 0)
			return -1;
		int n = static_cast<int>(std::min<long>(size, m_nWriteRoom));
		m_written.append(data, static_cast<size_t>(n));
		m_nWriteRoom -= n;
		return n;
	}
	bool AvailableImp() override { return true; }
	bool DisconnectImp() override
	{
		m_nDisconnects++;
		return false;
	}
	bool CheckConnectionImp() override { return true; }
};

#endif
