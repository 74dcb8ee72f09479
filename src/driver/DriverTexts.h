#pragma once
// The texts that tell the two builds of the driver apart. Everything else is shared: the build
// defines ZELKOR_INPUT_BUILD for zelkorInput and nothing for zelkorOutput.

namespace voidwell {

struct DriverTexts {
    const char* deviceNameFormat;
    const char* device2NameFormat;
    const char* deviceUIDFormat;
    const char* device2UIDFormat;
    const char* deviceModelUIDFormat;
    const char* boxDefaultName;
    const char* driverBundleID;
};

inline constexpr DriverTexts kOutputTexts{
    "zelkorOutput %ich",         "zelkorOutput %ich 2",       "zelkorOutput%ich_UID", "zelkorOutput%ich_2_UID",
    "zelkorOutput%ich_ModelUID", "zelkorOutput Box",          "audio.zelkor.OutputVoidwell",
};

inline constexpr DriverTexts kInputTexts{
    "zelkorInput %ich",         "zelkorInput %ich 2",        "zelkorInput%ich_UID", "zelkorInput%ich_2_UID",
    "zelkorInput%ich_ModelUID", "zelkorInput Box",           "audio.zelkor.IntputVoidwell",
};

#ifdef ZELKOR_INPUT_BUILD
inline constexpr const DriverTexts& kTexts = kInputTexts;
#define ZELKOR_FACTORY zelkorInput_Create
#else
inline constexpr const DriverTexts& kTexts = kOutputTexts;
#define ZELKOR_FACTORY zelkorOutput_Create
#endif

} // namespace voidwell
