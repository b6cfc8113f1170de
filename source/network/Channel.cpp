/*
 * Wraps a transport behind fixed entry points: Read, Write, Available, Disconnect and
 * CheckConnection first test the atomic connected flag, then call the derived class's Imp method,
 * and record the outcome in the log file when one is set. Every record is a 16-byte big-endian
 * header (select id, seconds, microseconds, record type, data length, zero) followed by the data.
 * The log file is either lent through SetLogFile or opened and closed by the channel itself.
 */
#include "Channel.h"

#include "Descriptor.h"
#include "Platform.h"

#include <sys/time.h>

#include <cstdio>

#include <cstring>

CChannel::CChannel(TChannelType type, int id) : m_nType(type), m_bConnected(true), m_nSelectId(id), m_pLogFile(nullptr)
{
}

CChannel::~CChannel()
{
}

const char *CChannel::GetRemoteName()
{
	return "";
}

const char *CChannel::GetRemoteCommonName()
{
	return nullptr;
}

int CChannel::GetSelectId()
{
	return m_nSelectId;
}

int CChannel::Read(int size, char *buffer)
{
	// A disconnected channel never reaches ReadImp; the refusal is logged with no data.
	if (!m_bConnected.load()) {
		WriteLog(CHANNEL_LOG_READ_CLOSED, 0, nullptr);
		return -1;
	}
	int result = ReadImp(size, buffer);
	// The record carries the bytes actually read. A result of 0 still writes a READ record, with
	// no data.
	if (result >= 0)
		WriteLog(CHANNEL_LOG_READ, static_cast<unsigned short>(result), buffer);
	else
		WriteLog(CHANNEL_LOG_READ_FAILED, 0, nullptr);
	return result;
}

int CChannel::Write(int size, char *data)
{
	if (!m_bConnected.load()) {
		WriteLog(CHANNEL_LOG_WRITE_CLOSED, 0, nullptr);
		return -1;
	}
	int result = WriteImp(size, data);
	if (result >= 0)
		WriteLog(CHANNEL_LOG_WRITE, static_cast<unsigned short>(result), data);
	else
		WriteLog(CHANNEL_LOG_WRITE_FAILED, 0, nullptr);
	return result;
}

bool CChannel::Available()
{
	if (!m_bConnected.load())
		return false;
	return AvailableImp();
}

bool CChannel::Disconnect()
{
	// Only one caller gets to close the transport.
	bool expected = true;
	// Only the caller that turns the flag from true to false goes on. Until the store below, the
	// flag stays false, so concurrent Read and Write calls refuse.
	if (!m_bConnected.compare_exchange_strong(expected, false))
		return false;
	bool connected = DisconnectImp();
	// DisconnectImp may report the transport as still connected; its answer becomes the flag.
	m_bConnected.store(connected);
	WriteLog(CHANNEL_LOG_DISCONNECT, 0, nullptr);
	return connected;
}

bool CChannel::CheckConnection()
{
	if (!m_bConnected.load())
		return false;
	bool connected = CheckConnectionImp();
	// The flag is only ever cleared here, never set back to true.
	if (!connected)
		m_bConnected.store(false);
	return connected;
}

bool CChannel::OpenOwnLogFile(const char *pszPrefix, const char *pszName)
{
	char szPath[520];
	int n = snprintf(szPath, sizeof(szPath), "%s%s.slog", pszPrefix, pszName);
	// A negative result or a truncated path both fail, so a cut-off name is never opened.
	if (n < 0 || n >= static_cast<int>(sizeof(szPath)))
		return false;
	const char *pszMode = "ab" PELKO_FOPEN_CLOEXEC;
	// The new file is opened before the old one is closed, so a failed open leaves the current log
	// in place.
	FILE *pFile = MoveAboveStandardDescriptors(fopen(szPath, pszMode), pszMode);
	if (pFile == nullptr)
		return false;
	CloseOwnLogFile();
	SetLogFile(pFile);
	return true;
}

void CChannel::CloseOwnLogFile()
{
	FILE *pFile = m_pLogFile;
	if (pFile == nullptr)
		return;
	// The pointer is cleared before fclose so that no later record is written to a closed stream.
	SetLogFile(nullptr);
	fclose(pFile);
}

void CChannel::SetLogFile(FILE *file)
{
	m_pLogFile = file;
	if (file != nullptr) {
		const char *name = GetRemoteName();
		// The name's NUL is included, so an empty name still gives a one-byte record.
		WriteLog(CHANNEL_LOG_OPEN, static_cast<unsigned short>(strlen(name) + 1), name);
	}
}

namespace {

void PutBig16(unsigned char *p, unsigned int value)
{
	p[0] = static_cast<unsigned char>(value >> 8);
	p[1] = static_cast<unsigned char>(value);
}

void PutBig32(unsigned char *p, unsigned int value)
{
	PutBig16(p, value >> 16);
	PutBig16(p + 2, value);
}

}

void CChannel::WriteLog(unsigned short type, unsigned short length, const char *data)
{
	if (m_pLogFile == nullptr)
		return;
	struct timeval now;
	gettimeofday(&now, nullptr);
	unsigned char header[16];
	// For example, select id 5 gives the bytes 00 00 00 05.
	PutBig32(header, static_cast<unsigned int>(m_nSelectId));
	PutBig32(header + 4, static_cast<unsigned int>(now.tv_sec));
	PutBig16(header + 8, static_cast<unsigned int>(now.tv_usec));
	PutBig16(header + 10, type);
	PutBig16(header + 12, length);
	PutBig16(header + 14, 0);
	fwrite(header, 1, sizeof(header), m_pLogFile);
	if (length != 0 && data != nullptr)
		fwrite(data, 1, length, m_pLogFile);
	// Flushing after each record keeps the file whole up to the last call if the process stops.
	fflush(m_pLogFile);
}
