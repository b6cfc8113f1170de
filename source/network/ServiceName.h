// ServiceName.h: a network end point named by text, parsed once into its
// parts: channel://host:port/path, with the proxy parts of socks addresses
// taken from the path ([user[:password]@]proxyhost:proxyport).
#ifndef PELKO_SERVICENAME_H
#define PELKO_SERVICENAME_H

class CServiceName
{
public:
	// Parses the text; a text that breaks the grammar leaves the object
	// invalid, with its error text.
	explicit CServiceName(const char *location);
	virtual ~CServiceName();

	CServiceName(const CServiceName &) = delete;
	CServiceName &operator=(const CServiceName &) = delete;

	bool IsValid() const { return m_pErrorText == nullptr; }
	// The reason of a failed parse, else null.
	const char *GetErrorText() const { return m_pErrorText; }

	// The whole text as given (empty for a null text).
	const char *GetLocation() const { return m_pLocation; }
	const char *GetChannel() const { return m_pChannel; }
	const char *GetHost() const { return m_pHost; }
	// 0 when absent or not a number.
	int GetPort() const { return m_nPort; }
	const char *GetPath() const { return m_pPath; }

	// The proxy parts; a name is proxied exactly when its proxy type is not
	// empty.
	const char *GetProxyType() const { return m_pProxyType; }
	bool IsProxy() const { return m_pProxyType[0] != '\0'; }
	const char *GetProxyHost() const { return m_pProxyHost; }
	int GetProxyPort() const { return m_nProxyPort; }
	const char *GetUser() const { return m_pUser; }
	const char *GetPassword() const { return m_pPassword; }

	// True for the channel words "tcp6" and "ssl6", whose host is IPv6.
	bool IsIPv6() const { return m_bIPv6; }

private:
	bool Parse();
	void ParseProxy();
	// A decimal number at the start of the text (leading blanks and a sign
	// accepted); 0 when there is none or it does not fit.
	static int ReadNumber(const char *text);

	char *m_pLocation;
	char *m_pWork;
	const char *m_pChannel;
	const char *m_pHost;
	int m_nPort;
	const char *m_pPath;
	char *m_pProxyWork;
	const char *m_pProxyType;
	const char *m_pProxyHost;
	int m_nProxyPort;
	const char *m_pUser;
	const char *m_pPassword;
	bool m_bIPv6;
	const char *m_pErrorText;
};

#endif
