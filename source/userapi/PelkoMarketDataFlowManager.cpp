// PelkoMarketDataFlowManager.cpp: the topic flows.
#include "PelkoMarketDataFlowManager.h"

#include "PelkoUserFlow.h"

CPelkoMarketDataFlowManager::CPelkoMarketDataFlowManager(const char *pszFlowPath)
	: m_strFlowPath(pszFlowPath != nullptr ? pszFlowPath : "")
{
}

CPelkoMarketDataFlowManager::~CPelkoMarketDataFlowManager()
{
	// The manager owns every flow it created and deletes each one before Clear empties the map.
	for (auto it = begin(); it != end(); ++it)
		delete it->value;
	Clear();
}

bool CPelkoMarketDataFlowManager::RegisterTopic(unsigned int nTopicID)
{
	// Registering a topic a second time returns false and keeps the existing flow.
	if (Find(nTopicID) != nullptr)
		return false;
	CPelkoUserFlow *pFlow = new CPelkoUserFlow(static_cast<int>(nTopicID), m_strFlowPath.c_str(), true);
	// A flow whose file could not be opened is not kept, so a later RegisterTopic for the same
	// topic tries again.
	if (!pFlow->IsOpen()) {
		delete pFlow;
		return false;
	}
	Insert(nTopicID, pFlow);
	return true;
}

CFlow *CPelkoMarketDataFlowManager::GetFlow(unsigned int nTopicID)
{
	// Null for a topic that was never registered or whose registration failed.
	return Find(nTopicID);
}
