// The program's own logger, named like the library's internal one.
#ifndef OWN_LOGGER_H
#define OWN_LOGGER_H

class CLogger
{
public:
	CLogger();
	~CLogger();
	int Output(const char *text);
	int m_nLines;
};

#endif
