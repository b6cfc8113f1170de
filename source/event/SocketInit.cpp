/*
 * The one instance does no work when built or destroyed.
 */
#include "SocketInit.h"

CSocketInit::CSocketInit()
{
}

CSocketInit::~CSocketInit()
{
}
