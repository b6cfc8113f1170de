// ConnecterBench.cpp: the connecter thread's CPU by the number of fronts given
// by name, which must not grow with them. The names go to the tests' lookup
// seam alone (no resolver is asked, no name leaves the process) and every
// address connected is a listener on loopback. Two figures, each with 2 500
// and with 20 000 names:
//  - BM_LookupsFailingAtOnce: one attempt over names whose lookups fail at
//    once, from its start to its report that it connected nothing: the
//    connecter's CPU per lookup;
//  - BM_AttemptAfterLoss: the attempt that follows a session's loss, beside a
//    front given by address that it connects within a look, with names whose
//    lookups the seam holds (64 in flight, the others waiting for room): the
//    connecter's CPU from the loss to the next session, per front visited.
// The time of each benchmark is the connecter thread's CPU (read on that
// thread); the summary gives both figures and the ratio of 20 000 names to
// 2 500, which stays near 1 when a front costs the same whatever their
// number. The lookups' failure lines are captured and dropped.
#include "BenchSupport.h"
#include "BoundedWait.h"
#include "HeldLookup.h"
#include "LoopbackFront.h"
#include "SelectReactor.h"
#include "SessionFactory.h"
#include "StderrCapture.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

const int EVENT_READ_CPU = 0x7001;

// Reads the CPU time of the thread of its reactor, on that thread.
class CCpuProbe : public CEventHandler
{
public:
	explicit CCpuProbe(CReactor *pReactor) : CEventHandler(pReactor) {}
	int HandleEvent(int nEventID, unsigned int, void *) override
	{
		if (nEventID == EVENT_READ_CPU) {
			struct timespec now;
			clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
			m_dSeconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
		}
		return 0;
	}
	double Read()
	{
		SendEvent(EVENT_READ_CPU, 0, nullptr);
		return m_dSeconds;
	}

private:
	double m_dSeconds = 0;
};

// The factory's part, on the connecter thread itself (its own reactor does
// not run, so what the manager sends it is handled at once): counts the
// attempts that connected nothing, and takes every channel as the session
// that was missing.
class CBenchSink : public CEventHandler
{
public:
	explicit CBenchSink(CReactor *pReactor) : CEventHandler(pReactor) {}
	int HandleEvent(int nEventID, unsigned int dwParam, void *pParam) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (nEventID == EVENT_CONNECT_FAILED && dwParam == CONNECT_FAILED_NOTHING)
			m_nFailed++;
		if (nEventID == EVENT_CHANNEL_CONNECTED) {
			m_channels.push_back(static_cast<CChannel *>(pParam));
			m_pManager->SetMissing(0);
		}
		return 0;
	}
	int Failed()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_nFailed;
	}
	// The session made since the last call, or null.
	CChannel *TakeChannel()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_channels.empty())
			return nullptr;
		CChannel *pChannel = m_channels.back();
		m_channels.pop_back();
		return pChannel;
	}

	CAPIConnecterManager *m_pManager = nullptr;

private:
	std::mutex m_mutex;
	int m_nFailed = 0;
	std::vector<CChannel *> m_channels;
};

// A front manager on a connecter thread of its own, with the names given.
class CConnecterRig
{
public:
	explicit CConnecterRig(int nNames) : m_probe(&m_connecter)
	{
		m_pManager = new CAPIConnecterManager(&m_connecter, &m_sink, &m_budget);
		m_sink.m_pManager = m_pManager;
		for (int i = 0; i < nNames; i++) {
			std::string address = "tcp://front" + std::to_string(i) + ".bench.invalid:17001";
			m_pManager->AppendConnecter(new CAPISessionConnecter(address.c_str()));
		}
		m_bStarted = m_connecter.Create();
	}
	// The lookups in flight have ended (or will at once) before.
	~CConnecterRig()
	{
		m_pManager->SetAborted(true);
		if (m_bStarted) {
			m_connecter.Stop(STOP_CODE_POST);
			m_connecter.Join();
		}
		while (CChannel *pChannel = m_sink.TakeChannel()) {
			m_pManager->ForgetChannel(pChannel);
			delete pChannel;
		}
		delete m_pManager;
	}
	bool Started() const { return m_bStarted; }

	CSelectReactor m_connecter;
	CSelectReactor m_factoryReactor;
	CBenchSink m_sink{&m_factoryReactor};
	CLookupBudget m_budget;
	CCpuProbe m_probe;
	CAPIConnecterManager *m_pManager = nullptr;
	bool m_bStarted = false;
};

void BM_LookupsFailingAtOnce(benchmark::State &state)
{
	const int nNames = static_cast<int>(state.range(0));
	CHeldLookup lookup(0);
	CStderrCapture quiet;
	// An attempt ends when its last lookup has failed, not by its wait.
	CAPIConnecterManager::SetConnectWait(600000);
	CConnecterRig rig(nNames);
	if (!rig.Started()) {
		state.SkipWithError("the connecter thread did not start");
		CAPIConnecterManager::SetConnectWait(5000);
		return;
	}
	double dCpu = 0;
	int nLookups = 0;
	for (auto _ : state) {
		int nFailed = rig.m_sink.Failed();
		int nStarted = lookup.Started();
		double dBefore = rig.m_probe.Read();
		rig.m_pManager->Connect(1);
		if (!WaitUntil([&] { return rig.m_sink.Failed() > nFailed; }, 120000)) {
			state.SkipWithError("the attempt did not end");
			break;
		}
		double dSpent = rig.m_probe.Read() - dBefore;
		state.SetIterationTime(dSpent);
		dCpu += dSpent;
		nLookups += lookup.Started() - nStarted;
	}
	CAPIConnecterManager::SetConnectWait(5000);
	if (nLookups != nNames * static_cast<int>(state.iterations()))
		state.SkipWithError("a name was not looked up once at each attempt");
	state.counters["lookups"] = nLookups;
	state.counters["cpu_us_per_lookup"] = nLookups > 0 ? dCpu * 1e6 / nLookups : 0;
}
BENCHMARK(BM_LookupsFailingAtOnce)->Arg(2500)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AttemptAfterLoss(benchmark::State &state)
{
	const int nNames = static_cast<int>(state.range(0));
	CHeldLookup lookup(600000);
	CStderrCapture quiet;
	CLoopbackPort front(true, 256);
	CConnecterRig rig(nNames);
	if (!rig.Started()) {
		state.SkipWithError("the connecter thread did not start");
		return;
	}
	rig.m_pManager->AppendConnecter(new CAPISessionConnecter(front.Address().c_str()));
	// The first session, while the held lookups fill the budget.
	rig.m_pManager->Connect(1);
	CChannel *pChannel = nullptr;
	if (!WaitUntil([&] { return (pChannel = rig.m_sink.TakeChannel()) != nullptr; }, 30000) ||
	    !WaitUntil([&] { return lookup.InFlight() == LOOKUPS_AT_ONCE; }, 30000)) {
		state.SkipWithError("no first session, or the lookups did not fill the budget");
		lookup.EndHolds();
		return;
	}
	front.Accept();
	double dCpu = 0;
	for (auto _ : state) {
		double dBefore = rig.m_probe.Read();
		// The session is lost: its front is free, and one session is missing.
		rig.m_pManager->ForgetChannel(pChannel);
		delete pChannel;
		pChannel = nullptr;
		rig.m_pManager->Connect(1);
		if (!WaitUntil([&] { return (pChannel = rig.m_sink.TakeChannel()) != nullptr; }, 30000)) {
			state.SkipWithError("no session after the loss");
			break;
		}
		double dSpent = rig.m_probe.Read() - dBefore;
		state.SetIterationTime(dSpent);
		dCpu += dSpent;
		front.Accept();
	}
	if (pChannel != nullptr) {
		rig.m_pManager->ForgetChannel(pChannel);
		delete pChannel;
	}
	if (lookup.Started() != LOOKUPS_AT_ONCE)
		state.SkipWithError("a held name was looked up again");
	double dFronts = static_cast<double>(nNames + 1) * static_cast<double>(state.iterations());
	state.counters["cpu_us_per_front"] = dCpu * 1e6 / dFronts;
	lookup.EndHolds();
}
BENCHMARK(BM_AttemptAfterLoss)->Arg(2500)->Arg(20000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

class CSummaryReporter : public CFigureReporter
{
public:
	void PrintSummary() const override
	{
		printf("\n%-36s %18s\n", "connecter CPU", "us");
		for (const auto &e : m_figures)
			printf("%-36s %18.2f\n", e.first.c_str(), e.second);
		printf("\n");
		PrintRatio("per lookup, 20 000 / 2 500 names", "BM_LookupsFailingAtOnce");
		PrintRatio("per front visited, 20 000 / 2 500", "BM_AttemptAfterLoss");
	}

protected:
	// Microseconds of the connecter's CPU per lookup or per front visited.
	bool Figure(const Run &run, double &dFigure) const override
	{
		for (const char *counter : {"cpu_us_per_lookup", "cpu_us_per_front"}) {
			auto found = run.counters.find(counter);
			if (found != run.counters.end()) {
				dFigure = found->second.value;
				return true;
			}
		}
		return false;
	}

private:
	void PrintRatio(const char *label, const std::string &name) const
	{
		auto few = m_figures.find(name + "/2500");
		auto many = m_figures.find(name + "/20000");
		if (few == m_figures.end() || many == m_figures.end() || few->second <= 0)
			return;
		double dRatio = many->second / few->second;
		printf("%-36s %6.2f  (target within 1.5: %s)\n", label, dRatio, dRatio <= 1.5 ? "met" : "NOT met");
	}
};

}

int main(int argc, char **argv)
{
	CSummaryReporter reporter;
	return RunBenchmarks(argc, argv, reporter);
}
