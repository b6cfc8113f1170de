// MdRawReader.cpp: the floor of the loopback market-data measurement: a
// plain recv loop that takes the stream of md_stream_front (started with
// "raw") in reads of the size given and does nothing else with the bytes.
// Prints, from the first byte to the last, the figures line of
// md_loopback_bench for the records the stream holds.
//
//   md_raw_reader <port> <read size> <stream bytes> <records>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

int64_t ClockNs(clockid_t clock)
{
	timespec ts;
	clock_gettime(clock, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}

int main(int argc, char **argv)
{
	if (argc != 5) {
		fprintf(stderr, "usage: %s <port> <read size> <stream bytes> <records>\n", argv[0]);
		return 2;
	}
	int port = atoi(argv[1]);
	size_t readSize = (size_t)atol(argv[2]);
	long long total = atoll(argv[3]);
	long long records = atoll(argv[4]);
	if (port <= 0 || readSize == 0 || total <= 0 || records <= 1)
		return 2;
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
		perror("connect");
		return 1;
	}
	std::vector<char> buffer(readSize);
	long long got = 0;
	int64_t first = 0, firstCpu = 0;
	while (got < total) {
		ssize_t n = recv(fd, buffer.data(), readSize, 0);
		if (n <= 0) {
			fprintf(stderr, "the stream ended after %lld of %lld bytes\n", got, total);
			return 1;
		}
		if (got == 0) {
			first = ClockNs(CLOCK_MONOTONIC);
			firstCpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
		}
		got += n;
	}
	int64_t last = ClockNs(CLOCK_MONOTONIC);
	int64_t lastCpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
	close(fd);
	double seconds = double(last - first) / 1e9;
	double rate = seconds > 0 ? double(records - 1) / seconds : 0;
	printf("records=%lld seconds=%.3f rate=%.0f wall_ns=%.1f cpu_ns=%.1f "
	       "latency_samples=0 latency_p50_us=0 latency_p99_us=0\n",
		records, seconds, rate, rate > 0 ? 1e9 / rate : 0.0, double(lastCpu - firstCpu) / double(records - 1));
	return 0;
}
