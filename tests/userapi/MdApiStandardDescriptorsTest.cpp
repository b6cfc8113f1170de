// The market-data API in a program that closed its standard descriptors, as
// daemons and service managers start programs: the sessions connect and
// their records arrive over TCP and over UDP, and no line the library writes
// on standard output lands in a flow file. Each case runs in a copy of this
// program started with the descriptors the case closes (the parent starts
// the fronts, waits for the copy, bounded, and reads its flow files).
// test-label: threads
#include "DemoLogin.h"
#include "PelkoFtdcMdApi.h"
#include "ProgramCopy.h"
#include "RecordingMdSpi.h"
#include "TempDir.h"
#include "TestFront.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const CHILD_OPTION = "--standard-descriptors-child";

// What a copy of the program is asked to do; its exit code tells the step it
// failed at.
enum EChildExit {
	CHILD_DONE = 0,
	CHILD_BAD_ARGUMENTS = 2,
	CHILD_NO_API = 3,
	CHILD_NO_CONNECTION = 10,
	CHILD_NO_LOGIN = 11,
	CHILD_NO_TCP_RECORD = 12,
	CHILD_NO_UDP_RECORD = 13,
	CHILD_NOT_DROPPED = 14,
};

struct CChildArgs {
	std::string scenario;
	std::string front;
	std::string flowPrefix;
	// The instrument subscribed, whose records come over TCP.
	std::string tcpInstrument;
	// The instrument whose records come over UDP; empty: no UDP.
	std::string udpInstrument;
};

// The step failed: a line on standard error (the one standard descriptor no
// case closes) and the exit code.
int ChildFails(int code, const char *what)
{
	fprintf(stderr, "standard-descriptors child: %s\n", what);
	return code;
}

CPelkoFtdcMdApi *CreateApi(const CChildArgs &a, const std::string &prefix, CRecordingMdSpi &spi)
{
	CPelkoFtdcMdApi *pApi = CPelkoFtdcMdApi::CreateFtdcMdApi(prefix.c_str(), !a.udpInstrument.empty(), false);
	if (pApi == nullptr)
		return nullptr;
	pApi->RegisterSpi(&spi);
	std::string front = a.front;
	pApi->RegisterFront(&front[0]);
	return pApi;
}

int LogIn(CPelkoFtdcMdApi *pApi, CRecordingMdSpi &spi)
{
	if (!spi.WaitForCalls("OnFrontConnected", 1, 10000))
		return ChildFails(CHILD_NO_CONNECTION, "no connection");
	CPelkoFtdcReqUserLoginField login = DemoLogin();
	if (pApi->ReqUserLogin(&login, 1) != 0 || !spi.WaitForCalls("OnRspUserLogin", 1, 10000))
		return ChildFails(CHILD_NO_LOGIN, "no login answer");
	return CHILD_DONE;
}

// Logs in, subscribes and waits for records of the TCP instrument and, when
// there is one, the UDP instrument.
int LogInAndReceive(CPelkoFtdcMdApi *pApi, CRecordingMdSpi &spi, const CChildArgs &a)
{
	int rc = LogIn(pApi, spi);
	if (rc != CHILD_DONE)
		return rc;
	std::string id = a.tcpInstrument;
	char *ids[] = {&id[0]};
	pApi->SubscribeMarketData(ids, 1);
	if (!spi.WaitFor([&] { return spi.DepthCountOf(a.tcpInstrument) > 0; }, 10000))
		return ChildFails(CHILD_NO_TCP_RECORD, "no record over TCP");
	if (!a.udpInstrument.empty() && !spi.WaitFor([&] { return spi.DepthCountOf(a.udpInstrument) > 0; }, 10000))
		return ChildFails(CHILD_NO_UDP_RECORD, "no record over UDP");
	return CHILD_DONE;
}

int RunChild(const CChildArgs &a)
{
	CRecordingMdSpi spi;
	CPelkoFtdcMdApi *pApi = nullptr;
	int rc = CHILD_DONE;
	if (a.scenario == "close-stdin-before-init") {
		// Descriptor 0 is free from here on: the API's first socket would get it.
		pApi = CreateApi(a, a.flowPrefix, spi);
		if (pApi == nullptr)
			return ChildFails(CHILD_NO_API, "no API");
		close(0);
		pApi->Init();
		rc = LogInAndReceive(pApi, spi, a);
	} else if (a.scenario == "release-first-api-before-init") {
		// Started without descriptor 0: the first API's first flow file gets
		// it, and gives it back when that API goes, before the second's Init.
		CRecordingMdSpi firstSpi;
		CPelkoFtdcMdApi *pFirst = CreateApi(a, a.flowPrefix + "first-", firstSpi);
		pApi = CreateApi(a, a.flowPrefix, spi);
		if (pFirst == nullptr || pApi == nullptr)
			return ChildFails(CHILD_NO_API, "no API");
		pFirst->Release();
		pApi->Init();
		rc = LogInAndReceive(pApi, spi, a);
	} else if (a.scenario == "log-in-until-dropped") {
		// Started without standard output: the first flow file would get
		// descriptor 1, and with it the library's line on the lost session.
		pApi = CreateApi(a, a.flowPrefix, spi);
		if (pApi == nullptr)
			return ChildFails(CHILD_NO_API, "no API");
		pApi->Init();
		rc = LogIn(pApi, spi);
		if (rc == CHILD_DONE && !spi.WaitForCalls("OnFrontDisconnected", 1, 10000))
			rc = ChildFails(CHILD_NOT_DROPPED, "the session was not dropped");
	} else if (a.scenario == "log-in-and-receive") {
		pApi = CreateApi(a, a.flowPrefix, spi);
		if (pApi == nullptr)
			return ChildFails(CHILD_NO_API, "no API");
		pApi->Init();
		rc = LogInAndReceive(pApi, spi, a);
	} else {
		return ChildFails(CHILD_BAD_ARGUMENTS, "unknown scenario");
	}
	pApi->Release();
	return rc;
}

// Starts a copy of this program on the scenario with the descriptors given
// closed; waits for it at most timeoutMs, then kills it. Its exit code, or -1
// when it could not be started, did not end in time or ended by a signal.
int RunCopy(const CChildArgs &a, const std::vector<int> &closed, int timeoutMs = 60000)
{
	pid_t pid = StartProgramCopy(
		{CHILD_OPTION, a.scenario, a.front, a.flowPrefix, a.tcpInstrument, a.udpInstrument}, closed);
	if (pid < 0)
		return -1;
	int status = WaitForChild(pid, timeoutMs);
	if (status == -1)
		ADD_FAILURE() << a.scenario << ": the copy did not end within " << timeoutMs << " ms, killed";
	return status >= 128 ? -1 : status;
}

// The flow files (".con") in the folder with their sizes.
std::vector<std::pair<std::string, long>> FlowFiles(const std::string &dir)
{
	std::vector<std::pair<std::string, long>> files;
	DIR *d = opendir(dir.c_str());
	if (d == nullptr)
		return files;
	while (dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.size() < 4 || name.compare(name.size() - 4, 4, ".con") != 0)
			continue;
		struct stat st;
		if (stat((dir + "/" + name).c_str(), &st) == 0)
			files.push_back({name, static_cast<long>(st.st_size)});
	}
	closedir(d);
	return files;
}

// A flow file is its 6-byte header (phase and count) and nothing else.
const long FLOW_FILE_SIZE = 6;

struct CCase {
	const char *name;
	const char *scenario;
	// Descriptors closed in the copy before it starts.
	std::vector<int> closed;
	// The front's options, beyond its port and rate.
	std::vector<std::string> frontOptions;
	const char *tcpInstrument;
	const char *udpInstrument;
	// Afterwards: the flow files hold their headers only, and another run
	// on them, with every descriptor open, against a front that keeps the
	// session, logs in and receives records.
	bool rerunOnTheFlowFiles;
};

// The case by its name in the test's name and in failure reports.
void PrintTo(const CCase &c, std::ostream *os)
{
	*os << c.name;
}

const char *const PLAIN_INSTRUMENT = "cu2702";

const CCase CASES[] = {
	{"StdinClosedBeforeInit", "close-stdin-before-init", {}, {}, PLAIN_INSTRUMENT, "", false},
	{"StdinClosedBeforeInitWithUdp", "close-stdin-before-init", {},
	 {"--fault-mix", "1", "--mix-faults", "clean", "--mix-instruments", "2", "--udp-instruments", "2"}, "s00000",
	 "u000", false},
	{"StartedWithoutStdinFirstApiReleased", "release-first-api-before-init", {0}, {}, PLAIN_INSTRUMENT, "", false},
	{"StartedWithoutStdoutSessionDropped", "log-in-until-dropped", {1}, {"--fault", "drop-after-login"},
	 PLAIN_INSTRUMENT, "", true},
};

class MdApiStandardDescriptors : public ::testing::TestWithParam<CCase>
{
};

TEST_P(MdApiStandardDescriptors, SessionsConnectAndFlowFilesStayClean)
{
	const CCase &c = GetParam();
	CTestFront front;
	std::vector<std::string> options = {"--rate", "20"};
	options.insert(options.end(), c.frontOptions.begin(), c.frontOptions.end());
	ASSERT_TRUE(front.Start(options));
	CTempDir dir;
	CChildArgs args = {c.scenario, front.Address(), dir.Prefix(), c.tcpInstrument, c.udpInstrument};
	EXPECT_EQ(RunCopy(args, c.closed), CHILD_DONE) << "front log:\n" << front.Log();
	if (!c.rerunOnTheFlowFiles)
		return;

	std::vector<std::pair<std::string, long>> files = FlowFiles(dir.Path());
	EXPECT_FALSE(files.empty());
	for (const auto &f : files)
		EXPECT_EQ(f.second, FLOW_FILE_SIZE) << f.first << " holds more than its header:\n" << dir.Read(f.first);

	CTestFront keeping;
	ASSERT_TRUE(keeping.Start({"--rate", "20"}));
	CChildArgs rerun = {"log-in-and-receive", keeping.Address(), dir.Prefix(), PLAIN_INSTRUMENT, ""};
	EXPECT_EQ(RunCopy(rerun, {}), CHILD_DONE) << "front log:\n" << keeping.Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, MdApiStandardDescriptors, ::testing::ValuesIn(CASES),
			 [](const ::testing::TestParamInfo<CCase> &info) { return std::string(info.param.name); });

}

// A copy started by the test runs its scenario instead of the tests.
int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], CHILD_OPTION) == 0) {
		if (argc != 7)
			return ChildFails(CHILD_BAD_ARGUMENTS, "expected: scenario front flow-prefix tcp-instrument udp-instrument");
		return RunChild({argv[2], argv[3], argv[4], argv[5], argv[6]});
	}
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
