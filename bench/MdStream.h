// MdStream.h: the records of the loopback stream (md_stream_front) and the
// check a receiving program makes of each one. Instrument i is named
// "i%04d"; its k-th record (from 0) carries the Volume and LastPrice below,
// so that a receiver can tell a record that arrived intact from one that was
// lost, repeated or damaged.
#ifndef PELKO_MDSTREAM_H
#define PELKO_MDSTREAM_H

// The sender builds this many rounds (one record of every instrument each)
// and sends them over and over.
const int MD_STREAM_ROUNDS = 16;

// Instrument ids have at most 5 digits.
const int MD_STREAM_MAX_INSTRUMENTS = 100000;

inline int MdStreamVolume(int instrument, long long k)
{
	return 51234 + instrument * 16 + (int)(k % MD_STREAM_ROUNDS);
}

inline double MdStreamLastPrice(int instrument, long long k)
{
	return 3500.2 + instrument + 0.2 * (double)(k % MD_STREAM_ROUNDS);
}

// The instrument number of an id "i" and 1 to 5 digits; -1 for any other
// id.
inline int MdStreamInstrument(const char *id)
{
	if (id[0] != 'i')
		return -1;
	int n = 0, i = 1;
	for (; i <= 5 && id[i] >= '0' && id[i] <= '9'; i++)
		n = n * 10 + (id[i] - '0');
	return i > 1 && id[i] == '\0' ? n : -1;
}

#endif
