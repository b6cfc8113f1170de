// StderrCapture.h: CStderrCapture, which lives beside CStdoutCapture.
#ifndef PELKO_TEST_STDERRCAPTURE_H
#define PELKO_TEST_STDERRCAPTURE_H

#include "StdoutCapture.h"

#endif
