// NsUserRecord.h: the record a name server is asked with: the broker, the
// user and the login mode, 28 bytes {BrokerID 11, UserID 16, LoginMode 1}.
#ifndef PELKO_NSUSERRECORD_H
#define PELKO_NSUSERRECORD_H

#include "PelkoFtdcUserApiStruct.h"

const int NS_USER_RECORD_SIZE = 28;

// Writes the record of the user information into the 28 bytes at pRecord:
// zero-filled, the broker id cut to 10 characters and the user id to 15, each
// followed by a NUL, the login mode copied. A null pointer gives the all-empty
// record. Returns the record's length.
int BuildNsUserRecord(char *pRecord, const CPelkoFtdcLumoUserInfoField *pInfo);

#endif
