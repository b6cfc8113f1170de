/*
 * Output counts each non-null text and returns the new count; a null text returns -1.
 */
#include "own_logger.h"

CLogger::CLogger() : m_nLines(0) {}
CLogger::~CLogger() {}
int CLogger::Output(const char *text) { return text != nullptr ? ++m_nLines : -1; }
