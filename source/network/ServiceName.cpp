/*
 * Parses a location text in place. The constructor keeps one untouched copy and one working copy,
 * and Parse cuts the working copy with null bytes so that each part pointer points into it. Socks
 * names also use a second buffer of the same length: ParseProxy copies the path into it and cuts
 * it into user, password, proxy host and proxy port. Parts not found keep their defaults, and
 * ports come from ReadNumber. An error sets the error text and ends the parse, leaving the parts
 * found so far.
 */
#include "ServiceName.h"

#include <climits>
#include <cstring>

namespace {

const char EMPTY[] = "";

char *CopyText(const char *text, size_t length)
{
	// Each call returns a new null-terminated array of length + 1 bytes, freed with delete[] by
	// the destructor.
	char *copy = new char[length + 1];
	memcpy(copy, text, length);
	copy[length] = '\0';
	return copy;
}

}

CServiceName::CServiceName(const char *location)
	: m_pLocation(nullptr), m_pWork(nullptr), m_pChannel(EMPTY), m_pHost(EMPTY), m_nPort(0), m_pPath(EMPTY),
	  m_pProxyWork(nullptr), m_pProxyType(EMPTY), m_pProxyHost(EMPTY), m_nProxyPort(0), m_pUser(EMPTY),
	  m_pPassword(EMPTY), m_bIPv6(false), m_pErrorText(nullptr)
{
	if (location == nullptr || location[0] == '\0') {
		// A null text still gets an owned location, so GetLocation and the destructor need no null
		// check. The work buffers stay null, which delete[] accepts.
		m_pLocation = CopyText(EMPTY, 0);
		m_pErrorText = "empty location for service name";
		return;
	}
	size_t length = strlen(location);
	m_pLocation = CopyText(location, length);
	m_pWork = CopyText(location, length);
	// This buffer is as long as the whole text, so the path, which is a tail of it, fits the
	// strcpy in ParseProxy.
	m_pProxyWork = new char[length + 1];
	m_pProxyWork[0] = '\0';
	Parse();
}

CServiceName::~CServiceName()
{
	delete[] m_pLocation;
	delete[] m_pWork;
	delete[] m_pProxyWork;
}

int CServiceName::ReadNumber(const char *text)
{
	while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
		text++;
	bool negative = false;
	if (*text == '+' || *text == '-') {
		negative = *text == '-';
		text++;
	}
	long long value = 0;
	for (; *text >= '0' && *text <= '9'; text++) {
		value = value * 10 + (*text - '0');
		// The check runs after each digit. For example, "3000000000" passes INT_MAX at its tenth
		// digit and gives 0, as does a text with no digit.
		if (value > INT_MAX)
			return 0;
	}
	return static_cast<int>(negative ? -value : value);
}

bool CServiceName::Parse()
{
	char *work = m_pWork;
	m_pChannel = work;
	char *colon = strchr(work, ':');
	if (colon == nullptr)
		return true;  // a bare channel word
	*colon = '\0';
	if (colon[1] != '/' || colon[2] != '/') {
		m_pErrorText = "Invalid location";
		return false;
	}
	char *host = colon + 3;
	m_pHost = host;

	if (strcmp(m_pChannel, "tcp6") == 0 || strcmp(m_pChannel, "ssl6") == 0) {
		m_bIPv6 = true;
		char *last = strrchr(host, ':');
		if (last == nullptr) {
			m_pErrorText = "Invalid ipv6 service name";
			return false;
		}
		*last = '\0';
		m_nPort = ReadNumber(last + 1);
		return true;
	}

	char *p = host;
	while (*p != '\0' && *p != '/' && *p != ':')
		p++;
	if (*p == ':') {
		*p++ = '\0';
		const char *port = p;
		while (*p != '\0' && *p != '/')
			p++;
		if (*p == '/') {
			*p++ = '\0';
			m_pPath = p;
		}
		m_nPort = ReadNumber(port);
	} else if (*p == '/') {
		*p++ = '\0';
		m_pPath = p;
	}

	// A channel word beginning with socks must be one of the three proxy types. Its path must hold
	// a proxy with a nonzero port.
	if (strncmp(m_pChannel, "socks", 5) == 0) {
		if (strcmp(m_pChannel, "socks4") != 0 && strcmp(m_pChannel, "socks4a") != 0 &&
		    strcmp(m_pChannel, "socks5") != 0) {
			m_pErrorText = "Invalid proxy type";
			return false;
		}
		m_pProxyType = m_pChannel;
		ParseProxy();
		if (m_nProxyPort == 0) {
			m_pErrorText = "Invalid proxy";
			return false;
		}
	}
	return true;
}

void CServiceName::ParseProxy()
{
	strcpy(m_pProxyWork, m_pPath);
	char *proxy = m_pProxyWork;
	// For example, path "u:p@px:1080" gives user "u", password "p", proxy host "px" and port 1080.
	// Without '@', user and password keep their defaults.
	char *at = strchr(proxy, '@');
	if (at != nullptr) {
		*at = '\0';
		m_pUser = proxy;
		char *colon = strchr(proxy, ':');
		if (colon != nullptr) {
			*colon = '\0';
			m_pPassword = colon + 1;
		}
		proxy = at + 1;
	}
	m_pProxyHost = proxy;
	char *p = proxy;
	while (*p != '\0' && *p != '/' && *p != ':')
		p++;
	// Anything after a slash is cut off. A missing or non-numeric port leaves 0, which Parse
	// rejects.
	if (*p == ':') {
		*p = '\0';
		m_nProxyPort = ReadNumber(p + 1);
	} else {
		*p = '\0';
	}
}
