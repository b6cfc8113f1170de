// PelkoMarketDataFlowManager.h: one count-only flow per market-data topic,
// kept under the flow path and created on first registration.
#ifndef PELKO_PELKOMARKETDATAFLOWMANAGER_H
#define PELKO_PELKOMARKETDATAFLOWMANAGER_H

#include "Flow.h"
#include "HashMap.h"

#include <string>

class CPelkoMarketDataFlowManager : public CHashMap<unsigned int, CFlow *, HashInt>
{
public:
	explicit CPelkoMarketDataFlowManager(const char *pszFlowPath);
	virtual ~CPelkoMarketDataFlowManager();

	// Creates the topic's flow ("%08x", reloaded) once; false when it
	// exists or its file cannot be opened.
	bool RegisterTopic(unsigned int nTopicID);
	CFlow *GetFlow(unsigned int nTopicID);

private:
	std::string m_strFlowPath;
};

#endif
