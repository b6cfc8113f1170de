// NsUserRecord.cpp: the name server's user record.
#include "NsUserRecord.h"

#include <cstring>

namespace
{
const int NS_BROKER_ID_SIZE = 11;
const int NS_USER_ID_SIZE = 16;

// Copies at most nSize - 1 characters of the text, stopping at its NUL; the
// rest of the nSize bytes stay zero.
void CopyText(char *pTarget, const char *pSource, int nSize)
{
	size_t n = strnlen(pSource, nSize - 1);
	memcpy(pTarget, pSource, n);
}
} // namespace

int BuildNsUserRecord(char *pRecord, const CPelkoFtdcLumoUserInfoField *pInfo)
{
	memset(pRecord, 0, NS_USER_RECORD_SIZE);
	if (pInfo == nullptr)
		return NS_USER_RECORD_SIZE;
	CopyText(pRecord, pInfo->BrokerID, NS_BROKER_ID_SIZE);
	CopyText(pRecord + NS_BROKER_ID_SIZE, pInfo->UserID, NS_USER_ID_SIZE);
	pRecord[NS_BROKER_ID_SIZE + NS_USER_ID_SIZE] = pInfo->LoginMode;
	return NS_USER_RECORD_SIZE;
}
