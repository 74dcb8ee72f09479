#pragma once
// The audio path: IO start and stop, the shared clock, and the ring that carries what is written
// to either device's output back to either device's input.

#include "driver/DriverState.h"

namespace voidwell {

OSStatus start_io(AudioObjectID device);
OSStatus stop_io(AudioObjectID device);
OSStatus get_zero_time_stamp(Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
OSStatus do_io_operation(UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo& cycle, Float32* buffer);

// The IO start count of a device (under the state mutex).
UInt64 io_start_count(AudioObjectID device);

} // namespace voidwell
