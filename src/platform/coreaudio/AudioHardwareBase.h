/*
 * Gives audio objects their numbers and names the values that can be asked of them. A caller
 * reaches an object by its AudioObjectID and one of its values by an AudioObjectPropertyAddress,
 * whose selector, scope and element come from the enums below. Most codes are four ASCII
 * characters packed by QM_4CC, so they can be read as text when they turn up in a log. Some
 * selectors share a code across classes of object, so a selector means something only together
 * with the class of the object it is sent to.
 */
#pragma once
// Audio objects and their properties: the vocabulary shared by the audio server, its clients and
// the driver plug-ins. Plain C, so that plug-in modules and the host agree on every layout.

#include "platform/corefoundation/CFBase.h"

#ifdef __cplusplus
#define QM_CA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
// C11 has _Static_assert as a keyword, while static_assert there is a macro that needs assert.h.
#define QM_CA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// A four-character code as a big-endian UInt32: QM_4CC('l','p','c','m').
#define QM_4CC(a, b, c, d) ((UInt32)(((UInt32)(UInt8)(a) << 24) | ((UInt32)(UInt8)(b) << 16) | ((UInt32)(UInt8)(c) << 8) | (UInt32)(UInt8)(d)))

QM_CF_EXTERN_C_BEGIN

typedef UInt32 AudioObjectID;
typedef UInt32 AudioClassID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

typedef struct {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;
// Three 4-byte fields leave no padding, so the size is 3 * 4 = 12 bytes and an array of addresses
// is tightly packed.
QM_CA_STATIC_ASSERT(sizeof(AudioObjectPropertyAddress) == 12, "property address layout");

// Both ends are included; a single fixed value, such as one supported rate, is written with equal
// ends, 48000 to 48000.
typedef struct {
    Float64 mMinimum;
    Float64 mMaximum;
} AudioValueRange;
QM_CA_STATIC_ASSERT(sizeof(AudioValueRange) == 16, "value range layout");

// Status codes.
enum {
    kAudioHardwareNoError = 0,
    // The characters are 0x73, 0x74, 0x6F and 0x70, so the value is 0x73746F70, or 1937010544 when
    // a log prints the status in decimal. The codes here begin with an ASCII character, which
    // keeps them positive in a signed 32-bit status.
    kAudioHardwareNotRunningError = QM_4CC('s', 't', 'o', 'p'),
    kAudioHardwareUnspecifiedError = QM_4CC('w', 'h', 'a', 't'),
    kAudioHardwareUnknownPropertyError = QM_4CC('w', 'h', 'o', '?'),
    kAudioHardwareBadPropertySizeError = QM_4CC('!', 's', 'i', 'z'),
    kAudioHardwareIllegalOperationError = QM_4CC('n', 'o', 'p', 'e'),
    kAudioHardwareBadObjectError = QM_4CC('!', 'o', 'b', 'j'),
    kAudioHardwareBadDeviceError = QM_4CC('!', 'd', 'e', 'v'),
    kAudioHardwareBadStreamError = QM_4CC('!', 's', 't', 'r'),
    kAudioHardwareUnsupportedOperationError = QM_4CC('u', 'n', 'o', 'p'),
    kAudioDeviceUnsupportedFormatError = QM_4CC('!', 'd', 'a', 't'),
    kAudioDevicePermissionsError = QM_4CC('!', 'h', 'o', 'g')
};

// Object IDs.
enum {
    kAudioObjectUnknown = 0,
    kAudioObjectSystemObject = 1
};

// Scopes and elements.
enum {
    kAudioObjectPropertyScopeGlobal = QM_4CC('g', 'l', 'o', 'b'),
    kAudioObjectPropertyScopeInput = QM_4CC('i', 'n', 'p', 't'),
    kAudioObjectPropertyScopeOutput = QM_4CC('o', 'u', 't', 'p'),
    kAudioObjectPropertyScopePlayThrough = QM_4CC('p', 't', 'r', 'u'),
    kAudioObjectPropertyScopeWildcard = QM_4CC('*', '*', '*', '*'),
    kAudioObjectPropertyElementMain = 0
};
// A macro rather than an enumerator because 0xFFFFFFFF does not fit in an int, which C before C23
// requires of enumerators. The four-character codes do fit, since their first byte is below 0x80.
#define kAudioObjectPropertyElementWildcard ((AudioObjectPropertyElement)0xFFFFFFFFu)

// Classes.
enum {
    kAudioObjectClassID = QM_4CC('a', 'o', 'b', 'j'),
    kAudioPlugInClassID = QM_4CC('a', 'p', 'l', 'g'),
    kAudioBoxClassID = QM_4CC('a', 'b', 'o', 'x'),
    kAudioDeviceClassID = QM_4CC('a', 'd', 'e', 'v'),
    kAudioAggregateDeviceClassID = QM_4CC('a', 'a', 'g', 'g'),
    kAudioStreamClassID = QM_4CC('a', 's', 't', 'r'),
    kAudioControlClassID = QM_4CC('a', 'c', 't', 'l'),
    kAudioLevelControlClassID = QM_4CC('l', 'e', 'v', 'l'),
    // Derives from the level control class, so a volume control answers the scalar and decibel
    // properties named for level controls.
    kAudioVolumeControlClassID = QM_4CC('v', 'l', 'm', 'e'),
    kAudioBooleanControlClassID = QM_4CC('t', 'o', 'g', 'l'),
    kAudioMuteControlClassID = QM_4CC('m', 'u', 't', 'e'),
    kAudioStereoPanControlClassID = QM_4CC('s', 'p', 'a', 'n'),
    kAudioSelectorControlClassID = QM_4CC('s', 'l', 'c', 't'),
    kAudioClockSourceControlClassID = QM_4CC('c', 'l', 'c', 'k'),
    kAudioSystemObjectClassID = QM_4CC('a', 's', 'y', 's')
};

// Properties of every object.
enum {
    // The parent of the class that kAudioObjectPropertyClass reports: for a mute control the class
    // is 'mute' and the base class 'togl', so generic code can treat it as a boolean control.
    kAudioObjectPropertyBaseClass = QM_4CC('b', 'c', 'l', 's'),
    kAudioObjectPropertyClass = QM_4CC('c', 'l', 'a', 's'),
    kAudioObjectPropertyOwner = QM_4CC('s', 't', 'd', 'v'),
    kAudioObjectPropertyName = QM_4CC('l', 'n', 'a', 'm'),
    kAudioObjectPropertyModelName = QM_4CC('l', 'm', 'o', 'd'),
    kAudioObjectPropertyManufacturer = QM_4CC('l', 'm', 'a', 'k'),
    kAudioObjectPropertyOwnedObjects = QM_4CC('o', 'w', 'n', 'd'),
    kAudioObjectPropertyIdentify = QM_4CC('i', 'd', 'e', 'n'),
    kAudioObjectPropertySerialNumber = QM_4CC('s', 'n', 'u', 'm'),
    kAudioObjectPropertyFirmwareVersion = QM_4CC('f', 'w', 'v', 'n')
};

// Plug-in properties.
enum {
    kAudioPlugInPropertyBoxList = QM_4CC('b', 'o', 'x', '#'),
    // The UID to look up travels as qualifier data, a CFStringRef, and the matching object ID
    // comes back as the property's value.
    kAudioPlugInPropertyTranslateUIDToBox = QM_4CC('u', 'i', 'd', 'b'),
    kAudioPlugInPropertyDeviceList = QM_4CC('d', 'e', 'v', '#'),
    kAudioPlugInPropertyTranslateUIDToDevice = QM_4CC('u', 'i', 'd', 'd'),
    kAudioPlugInPropertyResourceBundle = QM_4CC('r', 's', 'r', 'c')
};

// Box properties.
enum {
    kAudioBoxPropertyBoxUID = QM_4CC('b', 'u', 'i', 'd'),
    kAudioBoxPropertyTransportType = QM_4CC('t', 'r', 'a', 'n'),
    kAudioBoxPropertyHasAudio = QM_4CC('b', 'h', 'a', 'u'),
    kAudioBoxPropertyHasVideo = QM_4CC('b', 'h', 'v', 'i'),
    kAudioBoxPropertyHasMIDI = QM_4CC('b', 'h', 'm', 'i'),
    kAudioBoxPropertyIsProtected = QM_4CC('b', 'p', 'r', 'o'),
    kAudioBoxPropertyAcquired = QM_4CC('b', 'x', 'o', 'n'),
    kAudioBoxPropertyAcquisitionFailed = QM_4CC('b', 'x', 'o', 'f'),
    kAudioBoxPropertyDeviceList = QM_4CC('b', 'd', 'v', '#')
};

// Device properties.
enum {
    // The trailing space is part of the code, 0x75696420; a three-character code needs it to fill
    // the fourth byte.
    kAudioDevicePropertyDeviceUID = QM_4CC('u', 'i', 'd', ' '),
    kAudioDevicePropertyModelUID = QM_4CC('m', 'u', 'i', 'd'),
    kAudioDevicePropertyTransportType = QM_4CC('t', 'r', 'a', 'n'),
    kAudioDevicePropertyRelatedDevices = QM_4CC('a', 'k', 'i', 'n'),
    kAudioDevicePropertyClockDomain = QM_4CC('c', 'l', 'k', 'd'),
    kAudioDevicePropertyDeviceIsAlive = QM_4CC('l', 'i', 'v', 'n'),
    kAudioDevicePropertyDeviceIsRunning = QM_4CC('g', 'o', 'i', 'n'),
    kAudioDevicePropertyDeviceCanBeDefaultDevice = QM_4CC('d', 'f', 'l', 't'),
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = QM_4CC('s', 'f', 'l', 't'),
    kAudioDevicePropertyLatency = QM_4CC('l', 't', 'n', 'c'),
    kAudioDevicePropertyStreams = QM_4CC('s', 't', 'm', '#'),
    kAudioObjectPropertyControlList = QM_4CC('c', 't', 'r', 'l'),
    kAudioDevicePropertySafetyOffset = QM_4CC('s', 'a', 'f', 't'),
    kAudioDevicePropertyNominalSampleRate = QM_4CC('n', 's', 'r', 't'),
    kAudioDevicePropertyAvailableNominalSampleRates = QM_4CC('n', 's', 'r', '#'),
    kAudioDevicePropertyIcon = QM_4CC('i', 'c', 'o', 'n'),
    kAudioDevicePropertyIsHidden = QM_4CC('h', 'i', 'd', 'n'),
    kAudioDevicePropertyPreferredChannelsForStereo = QM_4CC('d', 'c', 'h', '2'),
    kAudioDevicePropertyPreferredChannelLayout = QM_4CC('s', 'r', 'n', 'd'),
    // Frames between the successive zero time stamps a driver returns from GetZeroTimeStamp: a
    // period of 16384 at 48000 Hz gives a new one about every 0.34 s.
    kAudioDevicePropertyZeroTimeStampPeriod = QM_4CC('r', 'i', 'n', 'g'),
    kAudioDevicePropertyBufferFrameSize = QM_4CC('f', 's', 'i', 'z'),
    kAudioDevicePropertyStreamConfiguration = QM_4CC('s', 'l', 'a', 'y')
};

// Stream properties.
enum {
    kAudioStreamPropertyIsActive = QM_4CC('s', 'a', 'c', 't'),
    kAudioStreamPropertyDirection = QM_4CC('s', 'd', 'i', 'r'),
    kAudioStreamPropertyTerminalType = QM_4CC('t', 'e', 'r', 'm'),
    // Device channels are numbered from 1, so after a stereo stream starting at 1 the next stream
    // starts at 3.
    kAudioStreamPropertyStartingChannel = QM_4CC('s', 'c', 'h', 'n'),
    // Comes on top of the device's own latency, which has the same code; the object ID tells which
    // of the two is meant.
    kAudioStreamPropertyLatency = QM_4CC('l', 't', 'n', 'c'),
    kAudioStreamPropertyVirtualFormat = QM_4CC('p', 'f', 't', ' '),
    kAudioStreamPropertyAvailableVirtualFormats = QM_4CC('p', 'f', 't', 'a'),
    kAudioStreamPropertyPhysicalFormat = QM_4CC('s', 'f', 'm', 't'),
    kAudioStreamPropertyAvailablePhysicalFormats = QM_4CC('s', 'f', 'm', 'a')
};

// Control properties.
enum {
    kAudioControlPropertyScope = QM_4CC('c', 's', 'c', 'p'),
    kAudioControlPropertyElement = QM_4CC('c', 'e', 'l', 'm'),
    kAudioLevelControlPropertyScalarValue = QM_4CC('l', 'c', 's', 'v'),
    kAudioLevelControlPropertyDecibelValue = QM_4CC('l', 'c', 'd', 'v'),
    kAudioLevelControlPropertyDecibelRange = QM_4CC('l', 'c', 'd', 'r'),
    // The data buffer works both ways: it holds the scalar on entry and the decibel value on
    // return.
    kAudioLevelControlPropertyConvertScalarToDecibels = QM_4CC('l', 'c', 's', 'd'),
    kAudioLevelControlPropertyConvertDecibelsToScalar = QM_4CC('l', 'c', 'd', 's'),
    kAudioBooleanControlPropertyValue = QM_4CC('b', 'c', 'v', 'l'),
    kAudioStereoPanControlPropertyValue = QM_4CC('s', 'p', 'c', 'v'),
    kAudioSelectorControlPropertyCurrentItem = QM_4CC('s', 'c', 'c', 'i'),
    kAudioSelectorControlPropertyAvailableItems = QM_4CC('s', 'c', 'a', 'i'),
    kAudioSelectorControlPropertyItemName = QM_4CC('s', 'c', 'i', 'n')
};

// The system object and aggregate devices, application side.
enum {
    // Same code as kAudioPlugInPropertyDeviceList: asked of the system object it covers the
    // devices of the whole system, asked of a plug-in just its own.
    kAudioHardwarePropertyDevices = QM_4CC('d', 'e', 'v', '#'),
    kAudioHardwarePropertyDefaultInputDevice = QM_4CC('d', 'I', 'n', ' '),
    kAudioHardwarePropertyDefaultOutputDevice = QM_4CC('d', 'O', 'u', 't'),
    kAudioHardwarePropertyDefaultSystemOutputDevice = QM_4CC('s', 'O', 'u', 't'),
    kAudioHardwarePropertyTranslateUIDToDevice = QM_4CC('u', 'i', 'd', 'd'),
    kAudioHardwarePropertyPlugInList = QM_4CC('p', 'l', 'g', '#'),
    kAudioAggregateDevicePropertyComposition = QM_4CC('a', 'c', 'o', 'm'),
    kAudioAggregateDevicePropertyFullSubDeviceList = QM_4CC('g', 'r', 'u', 'p'),
    kAudioAggregateDevicePropertyMainSubDevice = QM_4CC('a', 'm', 's', 't')
};

// Transport and terminal types.
enum {
    kAudioDeviceTransportTypeBuiltIn = QM_4CC('b', 'l', 't', 'n'),
    // Also the code of kAudioAggregateDevicePropertyFullSubDeviceList, but this is a value of the
    // transport type property, not a selector.
    kAudioDeviceTransportTypeAggregate = QM_4CC('g', 'r', 'u', 'p'),
    kAudioDeviceTransportTypeVirtual = QM_4CC('v', 'i', 'r', 't'),
    kAudioStreamTerminalTypeMicrophone = QM_4CC('m', 'i', 'c', 'r'),
    kAudioStreamTerminalTypeSpeaker = QM_4CC('s', 'p', 'k', 'r')
};

QM_CF_EXTERN_C_END
