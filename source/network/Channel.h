// Channel.h: a connected byte stream (or datagram socket) that the protocol
// stack reads and writes without knowing its transport, with an optional
// record of everything that passes in a channel log file.
#ifndef PELKO_CHANNEL_H
#define PELKO_CHANNEL_H

#include <atomic>
#include <cstdio>

// 0: a stream channel (TCP); any other value: a datagram channel.
typedef int TChannelType;
const TChannelType CHANNEL_STREAM = 0;
const TChannelType CHANNEL_DATAGRAM = 1;

// Record types of the channel log file.
enum {
	CHANNEL_LOG_OPEN = 0,
	CHANNEL_LOG_READ = 1,
	CHANNEL_LOG_WRITE = 2,
	CHANNEL_LOG_READ_FAILED = 3,
	CHANNEL_LOG_WRITE_FAILED = 4,
	CHANNEL_LOG_DISCONNECT = 5,
	CHANNEL_LOG_READ_CLOSED = 6,
	CHANNEL_LOG_WRITE_CLOSED = 7
};

class CChannel
{
public:
	CChannel(TChannelType type, int id);
	virtual ~CChannel();

	CChannel(const CChannel &) = delete;
	CChannel &operator=(const CChannel &) = delete;

	// The peer's numeric address, empty when unknown.
	virtual const char *GetRemoteName();
	virtual const char *GetRemoteCommonName();
	// The socket descriptor the reactor waits on.
	virtual int GetSelectId();

	// Reads up to size bytes: the count (0 when nothing is there yet), or -1
	// when the read failed, the peer closed or the channel is disconnected.
	int Read(int size, char *buffer);
	// Writes up to size bytes: the count written, 0 when the socket would
	// block, -1 on failure or when disconnected.
	int Write(int size, char *data);
	bool Available();
	// Closes the transport once; returns the new connected flag.
	bool Disconnect();
	bool CheckConnection();
	bool IsConnected() const { return m_bConnected.load(); }
	TChannelType GetType() const { return m_nType; }

	// Sets (with a record of the remote name) or clears the log file; the
	// file is not owned.
	void SetLogFile(FILE *file);
	FILE *GetLogFile() const { return m_pLogFile; }
	// Opens (appending) "<prefix><name>.slog" as the channel's own log file,
	// in place of one opened before; false when the path does not fit or the
	// file cannot be opened. CloseOwnLogFile closes it.
	bool OpenOwnLogFile(const char *pszPrefix, const char *pszName);
	void CloseOwnLogFile();
	// One record of the given type when a log file is set.
	void WriteLog(unsigned short type, unsigned short length, const char *data);

protected:
	virtual int ReadImp(int size, char *buffer) = 0;
	virtual int WriteImp(int size, char *data) = 0;
	virtual bool AvailableImp() = 0;
	virtual bool DisconnectImp() = 0;
	virtual bool CheckConnectionImp() = 0;

	TChannelType m_nType;
	// Read by the reactor's thread, cleared by whichever thread disconnects.
	std::atomic<bool> m_bConnected;
	int m_nSelectId;
	FILE *m_pLogFile;
};

#endif
