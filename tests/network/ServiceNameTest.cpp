// Service names parsed into their parts. Parsing opens no socket and resolves
// no name: the addresses off this machine below are only taken apart.
#include "ServiceName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One accepted row: the text to parse and every part the parser must give back, with "" and 0
// where a part is absent.
struct Parsed
{
	const char *text;
	const char *channel;
	const char *host;
	int port;
	const char *path;
	const char *proxyType;
	const char *proxyHost;
	int proxyPort;
	const char *user;
	const char *password;
	bool ipv6;
};

// Rows to note: a port that does not start with digits reads as 0, " +42z" reads as 42 (leading
// blanks and a sign are taken, trailing text is ignored), and a port too large for an int reads as
// 0. An IPv6 host ends at its last colon, so "fe80::1:17001" gives "fe80::1". In the socks rows
// the path is the proxy; its user ends at the first ':', so "a:b:c" gives user "a" and password
// "b:c".
const Parsed CASES[] = {
	{"tcp://127.0.0.1:17001", "tcp", "127.0.0.1", 17001, "", "", "", 0, "", "", false},
	{"tcp://host", "tcp", "host", 0, "", "", "", 0, "", "", false},
	{"tcp://host/abc", "tcp", "host", 0, "abc", "", "", 0, "", "", false},
	{"tcp://host:17001/abc", "tcp", "host", 17001, "abc", "", "", 0, "", "", false},
	{"tcp://host:17001/a/b", "tcp", "host", 17001, "a/b", "", "", 0, "", "", false},
	{"tcp://host:x1", "tcp", "host", 0, "", "", "", 0, "", "", false},
	{"tcp://host: +42z", "tcp", "host", 42, "", "", "", 0, "", "", false},
	{"tcp://host:99999999999", "tcp", "host", 0, "", "", "", 0, "", "", false},
	{"tcp://", "tcp", "", 0, "", "", "", 0, "", "", false},
	{"tcp", "tcp", "", 0, "", "", "", 0, "", "", false},
	{"udpp://127.0.0.1:5", "udpp", "127.0.0.1", 5, "", "", "", 0, "", "", false},
	{"tcp6://fe80::1:17001", "tcp6", "fe80::1", 17001, "", "", "", 0, "", "", true},
	{"tcp6://[::1]:17001", "tcp6", "[::1]", 17001, "", "", "", 0, "", "", true},
	{"ssl6://::1:x", "ssl6", "::1", 0, "", "", "", 0, "", "", true},
	{"socks5://10.0.0.1:17001/alice:s3cret@proxy.example:1080", "socks5", "10.0.0.1", 17001,
	 "alice:s3cret@proxy.example:1080", "socks5", "proxy.example", 1080, "alice", "s3cret", false},
	{"socks4://10.0.0.1:17001/proxy:1080", "socks4", "10.0.0.1", 17001, "proxy:1080", "socks4", "proxy",
	 1080, "", "", false},
	{"socks4a://10.0.0.1:17001/bob@proxy:1080", "socks4a", "10.0.0.1", 17001, "bob@proxy:1080", "socks4a",
	 "proxy", 1080, "bob", "", false},
	{"socks5://h:1/a:b:c@p:2", "socks5", "h", 1, "a:b:c@p:2", "socks5", "p", 2, "a", "b:c", false},
};

// One refused row: the text and the exact error text it must report.
struct Refused
{
	const char *text;
	const char *error;
};

// A proxy port must be a number above 0. This differs from the service port, where bad digits only
// give 0 and the name stays valid.
const Refused REFUSED[] = {
	{nullptr, "empty location for service name"},
	{"", "empty location for service name"},
	{"tcp:/host:1", "Invalid location"},
	{"tcp:host:1", "Invalid location"},
	{"tcp:", "Invalid location"},
	{"tcp6://host", "Invalid ipv6 service name"},
	{"socks6://10.0.0.1:1/p:2", "Invalid proxy type"},
	{"socksx://h", "Invalid proxy type"},
	{"socks5://10.0.0.1:17001", "Invalid proxy"},
	{"socks5://10.0.0.1:17001/proxy", "Invalid proxy"},
	{"socks5://10.0.0.1:17001/proxy:0", "Invalid proxy"},
	{"socks5://10.0.0.1:17001/u:p@proxy:abc", "Invalid proxy"},
};

TEST(ServiceNameTest, ParsesEveryForm)
{
	for (const Parsed &c : CASES) {
		// The guard lets a null text be named in the trace without passing null to the stream.
		SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
		CServiceName name(c.text);
		// ASSERT ends the whole test at the first refused row, so the rows after it go unchecked.
		ASSERT_TRUE(name.IsValid()) << name.GetErrorText();
		EXPECT_EQ(name.GetErrorText(), nullptr);
		// The location is the whole input text, as given.
		EXPECT_STREQ(name.GetLocation(), c.text);
		EXPECT_STREQ(name.GetChannel(), c.channel);
		EXPECT_STREQ(name.GetHost(), c.host);
		EXPECT_EQ(name.GetPort(), c.port);
		EXPECT_STREQ(name.GetPath(), c.path);
		EXPECT_STREQ(name.GetProxyType(), c.proxyType);
		// IsProxy has no column of its own: it must be true exactly when the expected proxy type
		// is non-empty.
		EXPECT_EQ(name.IsProxy(), c.proxyType[0] != '\0');
		EXPECT_STREQ(name.GetProxyHost(), c.proxyHost);
		EXPECT_EQ(name.GetProxyPort(), c.proxyPort);
		EXPECT_STREQ(name.GetUser(), c.user);
		EXPECT_STREQ(name.GetPassword(), c.password);
		EXPECT_EQ(name.IsIPv6(), c.ipv6);
	}
}

TEST(ServiceNameTest, RefusesWhatBreaksTheGrammar)
{
	for (const Refused &c : REFUSED) {
		SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
		CServiceName name(c.text);
		EXPECT_FALSE(name.IsValid());
		// This is an ASSERT so that the string comparison below never runs on a null error text.
		ASSERT_NE(name.GetErrorText(), nullptr);
		EXPECT_STREQ(name.GetErrorText(), c.error);
	}
}

TEST(ServiceNameTest, KeepsItsOwnCopyOfTheText)
{
	std::string text = "tcp://127.0.0.1:17001/p";
	CServiceName name(text.c_str());
	// The source text is overwritten in place at its own length. The parsed parts must still match
	// the first text.
	text.assign(text.size(), 'x');
	EXPECT_STREQ(name.GetLocation(), "tcp://127.0.0.1:17001/p");
	EXPECT_STREQ(name.GetHost(), "127.0.0.1");
	EXPECT_STREQ(name.GetPath(), "p");
}

}
