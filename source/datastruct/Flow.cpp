// Flow.cpp: the flow interfaces.
#include "Flow.h"

CReadOnlyFlow::~CReadOnlyFlow()
{
}
