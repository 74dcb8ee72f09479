/*
 * Describes audio data to both sides of the plug-in interface: how a sample frame is laid out,
 * which speaker a channel belongs to and where a buffer falls in time. Flag constants combine by
 * OR, and a flag or tag field says how to read the fields beside it. Sizes are pinned by
 * assertions because separately built modules exchange these structs as raw memory.
 */
#pragma once
// Stream formats, channel layouts and time stamps.

#include "platform/coreaudio/AudioHardwareBase.h"

QM_CF_EXTERN_C_BEGIN

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// For interleaved stereo Float32 a frame is 2 * 4 = 8 bytes, and in linear PCM a packet is one
// frame, so mBytesPerPacket is 8 as well.
typedef struct {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;
QM_CA_STATIC_ASSERT(sizeof(AudioStreamBasicDescription) == 40, "stream format layout");

typedef struct {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
} AudioStreamRangedDescription;
QM_CA_STATIC_ASSERT(sizeof(AudioStreamRangedDescription) == 56, "ranged stream format layout");

enum {
    kAudioFormatLinearPCM = QM_4CC('l', 'p', 'c', 'm')
};

enum {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    // Channels lie in separate buffers, so the byte counts describe one channel: stereo Float32
    // then has mBytesPerFrame 4, not 8.
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    kAudioFormatFlagsNativeEndian = 0, // this platform is little-endian
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked
};

typedef UInt32 AudioChannelLabel;
typedef UInt32 AudioChannelLayoutTag;
typedef UInt32 AudioChannelBitmap;
typedef UInt32 AudioChannelFlags;

#define kAudioChannelLabel_Unknown ((AudioChannelLabel)0xFFFFFFFFu)
enum {
    kAudioChannelLabel_Unused = 0,
    kAudioChannelLabel_Left = 1,
    kAudioChannelLabel_Right = 2,
    kAudioChannelLabel_Center = 3
};

enum {
    kAudioChannelLayoutTag_UseChannelDescriptions = 0,
    kAudioChannelLayoutTag_UseChannelBitmap = 1u << 16
};

typedef struct {
    AudioChannelLabel mChannelLabel;
    AudioChannelFlags mChannelFlags;
    Float32 mCoordinates[3];
} AudioChannelDescription;
QM_CA_STATIC_ASSERT(sizeof(AudioChannelDescription) == 20, "channel description layout");

// Variable length: mNumberChannelDescriptions descriptions follow in place of the one declared.
typedef struct {
    AudioChannelLayoutTag mChannelLayoutTag;
    AudioChannelBitmap mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[1];
} AudioChannelLayout;
// A 12-byte header and the one declared description of 20 bytes. With more descriptions sizeof is
// too small, so allocate by the macro below.
QM_CA_STATIC_ASSERT(sizeof(AudioChannelLayout) == 32, "channel layout layout");
// The size of a layout holding `n` descriptions.
#define QM_AUDIO_CHANNEL_LAYOUT_SIZE(n) (offsetof(AudioChannelLayout, mChannelDescriptions) + (n) * sizeof(AudioChannelDescription))
QM_CA_STATIC_ASSERT(QM_AUDIO_CHANNEL_LAYOUT_SIZE(2) == 52, "a stereo layout is 52 bytes");

typedef struct {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
} SMPTETime;
QM_CA_STATIC_ASSERT(sizeof(SMPTETime) == 24, "SMPTE time layout");

typedef UInt32 AudioTimeStampFlags;
enum {
    kAudioTimeStampNothingValid = 0,
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
    kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid
};

// mFlags says which fields hold a value, so test the bit before reading one: 3 means just sample
// time and host time.
typedef struct {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    AudioTimeStampFlags mFlags;
    UInt32 mReserved;
} AudioTimeStamp;
// Four 8-byte fields, the 24-byte SMPTE time and two 4-byte fields: 32 + 24 + 8 = 64.
QM_CA_STATIC_ASSERT(sizeof(AudioTimeStamp) == 64, "time stamp layout");

QM_CF_EXTERN_C_END
