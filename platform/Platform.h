// The thin layer over libstdc++ and POSIX that the subsystems build on.
#pragma once

#include "platform/CodePage.h"
#include "platform/PeriodicTimer.h"
#include "platform/Resolve.h"
#include "platform/Thread.h"
