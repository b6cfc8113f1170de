// DemoLogin.h: the login record of the loopback test front's demo user
// (its default broker, user and password), and the user record a name server
// is asked with for that user.
#ifndef PELKO_TEST_DEMOLOGIN_H
#define PELKO_TEST_DEMOLOGIN_H

#include "PelkoFtdcUserApiStruct.h"

#include <cstring>

inline CPelkoFtdcReqUserLoginField DemoLogin()
{
	CPelkoFtdcReqUserLoginField login;
	memset(&login, 0, sizeof(login));
	strcpy(login.BrokerID, "9999");
	strcpy(login.UserID, "demo");
	strcpy(login.Password, "demo123");
	return login;
}

inline CPelkoFtdcLumoUserInfoField DemoUserInfo()
{
	CPelkoFtdcLumoUserInfoField user;
	memset(&user, 0, sizeof(user));
	strcpy(user.BrokerID, "9999");
	strcpy(user.UserID, "demo");
	return user;
}

#endif
