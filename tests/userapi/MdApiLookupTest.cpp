// Fronts and name servers given by host name while the resolver does not
// answer: every lookup takes the resolver's time-out. Release waits at most
// for the lookups in flight when it is called and starts no other, whatever
// the number of fronts and whichever threads of the API look names up;
// RegisterFront after Init waits for none. Each case differs only by its
// setup: the API's kind, what is registered by name, and the call that is
// timed once the lookups are in flight. The names are answered by the
// test's own lookup (HeldLookup.h) alone: none reaches the system's resolver.
// test-label: threads
#include "BoundedWait.h"
#include "HeldLookup.h"
#include "PelkoFtdcMdApi.h"
#include "RecordingMdSpi.h"
#include "StdoutCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace {

// How long each lookup lasts; a timed call may take this once, plus the
// margin that a loaded machine needs.
const int HOLD_MS = 3000;
const int MARGIN_MS = 1500;

enum ETimedCall { RELEASE, REGISTER_FRONT };

struct CLookupCase
{
	const char *pszName;
	bool bUdp;           // with UDP market data: its receiver looks names up too
	int nFronts;         // fronts by name
	int nNameServers;    // name servers by name (the first attempt goes to them)
	ETimedCall call;
	int nBoundMs;        // the timed call returns within this
};

void PrintTo(const CLookupCase &c, std::ostream *os)
{
	*os << c.pszName;
}

class MdApiLookupTest : public ::testing::TestWithParam<CLookupCase>
{
};

TEST_P(MdApiLookupTest, TheTimedCallWaitsForNoLaterLookup)
{
	const CLookupCase &c = GetParam();
	CHeldLookup lookup(HOLD_MS);
	CTempDir dir;
	CRecordingMdSpi spi;
	CStdoutCapture out;
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(dir.Prefix().c_str(), c.bUdp, false);
	ASSERT_NE(pApi, nullptr);
	pApi->RegisterSpi(&spi);
	for (int i = 1; i <= c.nFronts; i++) {
		std::string address = "tcp://md" + std::to_string(i) + ".lookup.invalid:17001";
		pApi->RegisterFront(&address[0]);
	}
	for (int i = 1; i <= c.nNameServers; i++) {
		std::string address = "tcp://ns" + std::to_string(i) + ".lookup.invalid:17002";
		pApi->RegisterNameServer(&address[0]);
	}
	pApi->Init();
	// An attempt looks all its names up at once (the first goes to the name
	// servers when there are any); the UDP receiver looks its own up beside
	// it.
	const int nInFlight = (c.nNameServers > 0 ? c.nNameServers : c.nFronts) + (c.bUdp ? 1 : 0);
	ASSERT_TRUE(WaitUntil([&] { return lookup.InFlight() == nInFlight; }));
	const int nStarted = lookup.Started();

	auto start = std::chrono::steady_clock::now();
	if (c.call == REGISTER_FRONT) {
		char address[] = "tcp://127.0.0.1:1";
		pApi->RegisterFront(address);
	} else {
		pApi->Release();
	}
	auto nCallMs =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
	const int nStartedDuringCall = lookup.Started() - nStarted;
	if (c.call != RELEASE)
		pApi->Release();
	out.Finish();

	EXPECT_LT(nCallMs, c.nBoundMs);
	if (c.call == RELEASE) {
		EXPECT_EQ(nStartedDuringCall, 0);
		EXPECT_EQ(lookup.InFlight(), 0);
	}
	EXPECT_TRUE(spi.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
	Cases, MdApiLookupTest,
	::testing::Values(CLookupCase{"ReleaseWithOneFront", false, 1, 0, RELEASE, HOLD_MS + MARGIN_MS},
			  CLookupCase{"ReleaseWithThreeFronts", false, 3, 0, RELEASE, HOLD_MS + MARGIN_MS},
			  CLookupCase{"ReleaseWithThreeNameServers", false, 1, 3, RELEASE, HOLD_MS + MARGIN_MS},
			  CLookupCase{"ReleaseOfTheUdpApi", true, 1, 0, RELEASE, HOLD_MS + MARGIN_MS},
			  CLookupCase{"RegisterFrontAfterInit", false, 1, 0, REGISTER_FRONT, MARGIN_MS},
			  CLookupCase{"RegisterFrontAfterInitOfTheUdpApi", true, 1, 0, REGISTER_FRONT, MARGIN_MS}),
	[](const ::testing::TestParamInfo<CLookupCase> &info) { return std::string(info.param.pszName); });

}
