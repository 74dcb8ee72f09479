#pragma once

#include "platform/coreaudio/AudioHardwareBase.h"
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/coreaudio/HostTime.h"
#include "platform/coreaudio/VectorOps.h"
