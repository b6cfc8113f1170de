// ClientBase.h: the connector that a network factory hands out for a
// service name.
#ifndef PELKO_CLIENTBASE_H
#define PELKO_CLIENTBASE_H

class CChannel;
class CServiceName;

class CClientBase
{
public:
	CClientBase() : m_pFailureText(nullptr) {}
	virtual ~CClientBase() {}

	CClientBase(const CClientBase &) = delete;
	CClientBase &operator=(const CClientBase &) = delete;

	// Connects to the name; a new channel owned by the caller, or null.
	virtual CChannel *Connect(CServiceName *name) = 0;
	// Wraps an already connected socket descriptor.
	virtual CChannel *Connect(CServiceName *, int) { return nullptr; }
	// Connects through a second name (a proxy, for instance).
	virtual CChannel *Connect(CServiceName *, CServiceName *) { return nullptr; }

	// Why the last connect failed; null after a success.
	const char *GetFailureText() const { return m_pFailureText; }

protected:
	const char *m_pFailureText;
};

#endif
