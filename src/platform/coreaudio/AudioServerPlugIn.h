/*
 * Lays down the calls that pass in both directions between the host and a driver. The host gets a
 * driver reference by way of the plug-in's factory and QueryInterface, then calls Initialize,
 * which hands over the table the driver uses to call back. After that the host learns about
 * objects through the property calls and runs audio with StartIO, repeated IO operations and
 * StopIO. Both tables are function pointers at fixed positions, so the order of their entries is
 * part of the contract.
 */
#pragma once
// The interface between the audio server and a driver plug-in: the driver's function table, the
// host's function table, and the types of their calls. A plug-in bundle's factory returns a
// reference to a driver table when asked for kAudioServerPlugInTypeUUID.

#include "platform/coreaudio/CoreAudioTypes.h"
#include "platform/corefoundation/CFDictionary.h"
#include "platform/corefoundation/CFPlugInCOM.h"
#include "platform/corefoundation/CFString.h"

#include <sys/types.h>

QM_CF_EXTERN_C_BEGIN

// 443ABAB8-E7B3-491A-B985-BEB9187030DB: the plug-in type a server plug-in's factory is registered under.
#define kAudioServerPlugInTypeUUID                                                                                     \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85,  \
                                   0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB)
// EEA5773D-CC43-49F1-8E00-8F96E7D23B17: the driver interface.
#define kAudioServerPlugInDriverInterfaceUUID                                                                          \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00,  \
                                   0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17)

// IO operations of one cycle, in the order the server performs those a device will do.
enum {
    // Stands for the IO thread as a whole, as the next one does for the cycle; neither moves
    // samples, unlike the operations after them.
    kAudioServerPlugInIOOperationThread = QM_4CC('t', 'h', 'r', 'd'),
    kAudioServerPlugInIOOperationCycle = QM_4CC('c', 'y', 'c', 'l'),
    kAudioServerPlugInIOOperationReadInput = QM_4CC('r', 'e', 'a', 'd'),
    kAudioServerPlugInIOOperationConvertInput = QM_4CC('c', 'i', 'n', 'p'),
    kAudioServerPlugInIOOperationProcessInput = QM_4CC('p', 'i', 'n', 'p'),
    kAudioServerPlugInIOOperationProcessOutput = QM_4CC('p', 'o', 'u', 't'),
    kAudioServerPlugInIOOperationMixOutput = QM_4CC('m', 'i', 'x', 'o'),
    kAudioServerPlugInIOOperationProcessMix = QM_4CC('p', 'm', 'i', 'x'),
    kAudioServerPlugInIOOperationConvertMix = QM_4CC('c', 'm', 'i', 'x'),
    kAudioServerPlugInIOOperationWriteMix = QM_4CC('r', 'i', 't', 'e')
};

// mClientID is the number that the IO calls later pass as clientID, so a driver can tie a call to
// the process it was told of here. A driver that keeps mBundleID past the call must retain it.
typedef struct {
    UInt32 mClientID;
    pid_t mProcessID;
    Boolean mIsNativeEndian;
    CFStringRef mBundleID;
} AudioServerPlugInClientInfo;

// What the server passes to every IO operation of one cycle.
typedef struct {
    UInt64 mIOCycleCounter;
    UInt32 mNominalIOBufferFrameSize;
    UInt32 mReserved;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    AudioTimeStamp mCurrentTime;
    Float64 mMainHostTicksPerFrame;
    Float64 mDeviceHostTicksPerFrame;
} AudioServerPlugInIOCycleInfo;
// The counter takes 8 bytes, then come two 4-byte fields, three 64-byte time stamps and two
// Float64, 224 in all. mReserved fills the gap that the time stamps' 8-byte alignment would
// otherwise leave.
QM_CA_STATIC_ASSERT(sizeof(AudioServerPlugInIOCycleInfo) == 8 + 4 + 4 + 3 * 64 + 16, "IO cycle info layout");

typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

// The host's services to a plug-in. Storage values are property lists (see platform/corefoundation/CFJson.h):
// CopyFromStorage hands the caller a new reference, or NULL when nothing is stored.
struct AudioServerPlugInHostInterface {
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                  const AudioObjectPropertyAddress* addresses);
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, CFStringRef key);
    // Asks for leave to change something that running IO depends on, such as the sample rate. The
    // host answers through PerformDeviceConfigurationChange or AbortDeviceConfigurationChange with
    // the same changeAction and changeInfo, so changeInfo must stay valid until then.
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceObjectID,
                                                 UInt64 changeAction, void* changeInfo);
};

typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
// A pointer to a pointer to the table, as COM has it, so a call reads (*driver)->StartIO(driver,
// ...). The host's reference has one level less: host->WriteToStorage(host, ...).
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

// A COM-style table: the three IUnknown entries, then the driver's own.
struct AudioServerPlugInDriverInterface {
    void* _reserved;
    HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef)(void* driver);
    ULONG (*Release)(void* driver);

    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                             const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                   const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                                 UInt64 changeAction, void* changeInfo);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                               UInt64 changeAction, void* changeInfo);

    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                   const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    // Lets the caller size the buffer for GetPropertyData. For a list the size also gives the
    // count: 12 bytes of AudioObjectID are 3 objects.
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32* outDataSize);
    // inDataSize is the room in outData and outDataSize the bytes written, which may be fewer.
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 inDataSize, UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientProcessID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                const void* qualifierData, UInt32 inDataSize, const void* inData);

    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
    // Returns a matching pair of sample time and host time from which the host works out the
    // device's clock. Sample times step by kAudioDevicePropertyZeroTimeStampPeriod, for instance
    // 0, 16384, 32768; a changed seed tells the host to drop what it had worked out and start
    // again.
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                 Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    // With outWillDoInPlace true the operation works within ioMainBuffer; otherwise DoIOOperation
    // puts its result in ioSecondaryBuffer.
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                  UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
    // The begin and end calls take no stream, while DoIOOperation does, so one pair encloses the
    // work for the device's streams. These run on the IO thread, where blocking can make a cycle
    // miss its deadline.
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                 UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, AudioObjectID streamObjectID,
                              UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                              const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer,
                              void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo);
};
// The 22 are 3 IUnknown entries, 7 for set-up and devices, 5 for properties and 7 for IO. The
// check catches an added or removed entry but not two that have changed places.
QM_CA_STATIC_ASSERT(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*), "driver table: reserved + 22 entries");

// The exported factory of a plug-in module: the name is in the bundle's info under
// "CFPlugInFactories"; it returns the driver reference for kAudioServerPlugInTypeUUID, else NULL.
typedef void* (*AudioServerPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

QM_CF_EXTERN_C_END
