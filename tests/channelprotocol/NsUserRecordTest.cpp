// The 28-byte user record a name server is asked with.
#include "NsUserRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The broker goes at offset 0 and the user at offset 11, zero-filled, and the mode byte at 27.
TEST(NsUserRecord, FieldsAtTheirOffsetsCutAndNulEnded)
{
	struct Case
	{
		const char *broker;
		const char *user;
		char mode;
	};
	const Case cases[] = {
		{"9999", "00001", '0'},
		{"", "", '\0'},
		{"1234567890", "123456789012345", '1'},
	};
	for (const Case &c : cases)
	{
		CPelkoFtdcLumoUserInfoField info;
		memset(&info, 0, sizeof(info));
		strcpy(info.BrokerID, c.broker);
		strcpy(info.UserID, c.user);
		info.LoginMode = c.mode;
		char record[NS_USER_RECORD_SIZE + 4];
		// The 0x55 fill shows any byte left unwritten, and the four spare bytes catch a write past
		// the record.
		memset(record, 0x55, sizeof(record));
		ASSERT_EQ(BuildNsUserRecord(record, &info), NS_USER_RECORD_SIZE);
		// The 10-character broker still leaves a NUL at offset 10, and the 15-character user one
		// at 26.
		char expected[NS_USER_RECORD_SIZE] = {};
		memcpy(expected, c.broker, strlen(c.broker));
		memcpy(expected + 11, c.user, strlen(c.user));
		expected[27] = c.mode;
		EXPECT_EQ(std::string(record, NS_USER_RECORD_SIZE), std::string(expected, NS_USER_RECORD_SIZE)) << c.broker;
		EXPECT_EQ(record[NS_USER_RECORD_SIZE], 0x55) << "wrote past the record";
	}
}

TEST(NsUserRecord, OverlongOrUnendedTextsAreCut)
{
	CPelkoFtdcLumoUserInfoField info;
	// Neither field is NUL-ended; the builder keeps 10 and 15 characters and ends each with a NUL.
	memset(info.BrokerID, 'B', sizeof(info.BrokerID));
	memset(info.UserID, 'U', sizeof(info.UserID));
	info.LoginMode = '2';
	char record[NS_USER_RECORD_SIZE];
	BuildNsUserRecord(record, &info);
	EXPECT_EQ(std::string(record, 11), std::string(10, 'B') + '\0');
	EXPECT_EQ(std::string(record + 11, 16), std::string(15, 'U') + '\0');
	EXPECT_EQ(record[27], '2');
}

TEST(NsUserRecord, NullGivesTheEmptyRecord)
{
	// A null info still returns the full size, with every byte zero.
	char record[NS_USER_RECORD_SIZE];
	memset(record, 0x55, sizeof(record));
	EXPECT_EQ(BuildNsUserRecord(record, nullptr), NS_USER_RECORD_SIZE);
	EXPECT_EQ(std::string(record, NS_USER_RECORD_SIZE), std::string(NS_USER_RECORD_SIZE, '\0'));
}

} // namespace
