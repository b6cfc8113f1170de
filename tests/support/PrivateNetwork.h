// PrivateNetwork.h: moves the calling thread, and every thread and child it
// starts later, into a fresh network namespace whose loopback carries the
// multicast route, so that no group is joined and no datagram sent on the
// host's own interfaces. Needs root; false, with the reason, where no such
// namespace can be made (the test then skips).
#ifndef PELKO_TEST_PRIVATENETWORK_H
#define PELKO_TEST_PRIVATENETWORK_H

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

inline bool EnterPrivateNetwork(std::string &why)
{
	if (unshare(CLONE_NEWNET) != 0) {
		why = "no network namespace can be made here (unshare: " + std::string(strerror(errno)) + ")";
		return false;
	}
	if (system("ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0) {
		why = "the private loopback could not be set up for multicast";
		return false;
	}
	return true;
}

#endif
