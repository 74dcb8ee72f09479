// The checks every entry point makes before it does anything: the driver reference, NULL
// pointers, object IDs, sizes and qualifiers.

#include "DriverHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qmtest {
namespace {

using EntryChecksTest = DriverTest;

// The wrong reference points at a byte-for-byte copy of the interface table, so its function
// pointers are the right ones and just the address differs. An entry that compared contents, or
// trusted whatever table it was handed, would pass it. The calls name real objects and plausible
// arguments, so the reference is the sole reason to refuse. The end of the test reads state back
// through the right reference, because a refused status alone would not show that nothing had
// changed.
TEST_F(EntryChecksTest, WrongDriverReferenceIsRefusedEverywhereAndChangesNothing)
{
    auto& f = h().fn();
    AudioServerPlugInDriverInterface copy = f;
    AudioServerPlugInDriverInterface* copyPtr = &copy;
    AudioServerPlugInDriverRef wrong = &copyPtr;
    const AudioObjectPropertyAddress a{fourcc("bcvl"), kGlobal, 0};
    const UInt32 one = 1;
    UInt32 size = 0, value = 0;
    Boolean b = false;
    Float64 st;
    UInt64 ht, seed;
    void* out = nullptr;
    AudioServerPlugInIOCycleInfo cycle{};
    float buffer[2] = {};
    // A wrong driver reference is reported with the bad object status. Entries that return no
    // OSStatus have their own form of refusal: AddRef and Release return a count of 0, and
    // HasProperty returns false.
    constexpr OSStatus bad = kAudioHardwareBadObjectError;

    // The out pointer must still be null afterwards, so a caller that ignores the status has no
    // interface to call by mistake.
    EXPECT_EQ(f.QueryInterface(wrong, CFUUIDGetUUIDBytes(IUnknownUUID), &out), bad);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(f.AddRef(wrong), 0u);
    EXPECT_EQ(f.Release(wrong), 0u);
    EXPECT_EQ(f.Initialize(wrong, h().hostRef()), bad);
    EXPECT_EQ(f.CreateDevice(wrong, nullptr, nullptr, &value), bad);
    EXPECT_EQ(f.DestroyDevice(wrong, 3), bad);
    EXPECT_EQ(f.AddDeviceClient(wrong, 3, nullptr), bad);
    EXPECT_EQ(f.RemoveDeviceClient(wrong, 3, nullptr), bad);
    EXPECT_EQ(f.PerformDeviceConfigurationChange(wrong, 3, 2, nullptr), bad);
    EXPECT_EQ(f.AbortDeviceConfigurationChange(wrong, 3, 2, nullptr), bad);
    EXPECT_FALSE(f.HasProperty(wrong, 6, 0, &a));
    EXPECT_EQ(f.IsPropertySettable(wrong, 6, 0, &a, &b), bad);
    EXPECT_EQ(f.GetPropertyDataSize(wrong, 6, 0, &a, 0, nullptr, &size), bad);
    EXPECT_EQ(f.GetPropertyData(wrong, 6, 0, &a, 0, nullptr, 4, &size, &value), bad);
    // This call would set the mute value of object 6 to 1 if it got through. The read of the same
    // property further down expects 0, which separates a real refusal from one that stores the
    // value first and then reports an error.
    EXPECT_EQ(f.SetPropertyData(wrong, 6, 0, &a, 0, nullptr, 4, &one), bad);
    // Here the address and both out pointers are NULL too. With the right driver that gives the
    // illegal operation status, so the bad object status proves which check runs first.
    EXPECT_EQ(f.GetPropertyData(wrong, 6, 0, nullptr, 0, nullptr, 4, nullptr, nullptr), bad) << "the driver is checked first";
    EXPECT_EQ(f.StartIO(wrong, 3, 0), bad);
    EXPECT_EQ(f.StopIO(wrong, 3, 0), bad);
    EXPECT_EQ(f.GetZeroTimeStamp(wrong, 3, 0, &st, &ht, &seed), bad);
    EXPECT_EQ(f.WillDoIOOperation(wrong, 3, 0, fourcc("read"), &b, &b), bad);
    EXPECT_EQ(f.BeginIOOperation(wrong, 3, 0, fourcc("read"), 1, &cycle), bad);
    EXPECT_EQ(f.DoIOOperation(wrong, 3, 4, 0, fourcc("read"), 1, &cycle, buffer, nullptr), bad);
    EXPECT_EQ(f.EndIOOperation(wrong, 3, 0, fourcc("read"), 1, &cycle), bad);

    EXPECT_EQ(h().get<UInt32>(6, fourcc("bcvl")), 0u) << "the mute set with a wrong reference took effect";
    EXPECT_EQ(h().get<UInt32>(3, fourcc("goin")), 0u) << "StartIO with a wrong reference took effect";
    // Action 0 on device 3 is accepted with the right reference, so the refusals above came from
    // the reference and not from the entry itself. The control list read next must still hold its
    // five IDs, which shows that the refused perform and abort calls left it alone.
    EXPECT_EQ(f.PerformDeviceConfigurationChange(h().driver(), 3, 0, nullptr), 0);
    EXPECT_EQ(h().getList(3, fourcc("ctrl")), (std::vector<UInt32>{5, 6, 8, 9, 11}));
    EXPECT_TRUE(h().notices().empty());
}

// The order of checks is driver, then NULL pointers, then object. Each call passes a single NULL
// with the other pointers valid, so a missing check on one parameter cannot hide behind the check
// on another.
TEST_F(EntryChecksTest, NullPointersAreRefusedAfterTheDriverAndBeforeTheObject)
{
    auto& f = h().fn();
    auto d = h().driver();
    const AudioObjectPropertyAddress a{fourcc("lnam"), kGlobal, 0};
    UInt32 size = 0, value = 0;
    Boolean b;
    // NULL pointers get a status of their own, different from the bad object status, so the loop
    // below can tell which of the two checks answered.
    constexpr OSStatus nope = kAudioHardwareIllegalOperationError;
    // HasProperty has no status to return, so a NULL address is simply a property that the object
    // does not have.
    EXPECT_FALSE(f.HasProperty(d, 2, 0, nullptr));
    // Object 2 exists and owns the name property asked for, while 0 and 13 do not exist. For the
    // last two, a driver that looked up the object first would return the bad object status and
    // fail here.
    for (AudioObjectID object : {2u, 0u, 13u}) { // NULL wins over a bad object
        EXPECT_EQ(f.IsPropertySettable(d, object, 0, nullptr, &b), nope);
        EXPECT_EQ(f.IsPropertySettable(d, object, 0, &a, nullptr), nope);
        EXPECT_EQ(f.GetPropertyDataSize(d, object, 0, nullptr, 0, nullptr, &size), nope);
        EXPECT_EQ(f.GetPropertyDataSize(d, object, 0, &a, 0, nullptr, nullptr), nope);
        EXPECT_EQ(f.GetPropertyData(d, object, 0, nullptr, 0, nullptr, 8, &size, &value), nope);
        EXPECT_EQ(f.GetPropertyData(d, object, 0, &a, 0, nullptr, 8, nullptr, &value), nope);
        EXPECT_EQ(f.GetPropertyData(d, object, 0, &a, 0, nullptr, 8, &size, nullptr), nope);
        EXPECT_EQ(f.SetPropertyData(d, object, 0, nullptr, 0, nullptr, 8, &value), nope);
    }
    void* out = nullptr;
    EXPECT_EQ(f.QueryInterface(d, CFUUIDGetUUIDBytes(IUnknownUUID), nullptr), nope);
    Float64 st;
    UInt64 ht, seed;
    // The three time stamp results are needed together, so leaving out one of them refuses the
    // whole call. This differs from WillDoIOOperation below, where the outputs are optional.
    EXPECT_EQ(f.GetZeroTimeStamp(d, 3, 0, nullptr, &ht, &seed), nope);
    EXPECT_EQ(f.GetZeroTimeStamp(d, 3, 0, &st, nullptr, &seed), nope);
    EXPECT_EQ(f.GetZeroTimeStamp(d, 3, 0, &st, &ht, nullptr), nope);
    // A NULL out pointer of WillDoIOOperation is skipped.
    EXPECT_EQ(f.WillDoIOOperation(d, 3, 0, fourcc("read"), nullptr, nullptr), 0);
    (void)out;
}

// Object IDs run from 1 to 12. Property entries accept that range, the device entries accept 3 and
// 12, and DoIOOperation also checks the stream ID. The test walks the values just outside each of
// these sets.
TEST_F(EntryChecksTest, ObjectsOutsideTheDriverAreBadObjects)
{
    auto& f = h().fn();
    auto d = h().driver();
    const AudioObjectPropertyAddress a{fourcc("clas"), kGlobal, 0};
    UInt32 size = 0, value = 0;
    Boolean b;
    // 13 is the first ID past the last object and 0 is the unknown object. The largest UInt32
    // catches a lookup that adds to the ID or converts it to a signed index before the range
    // check.
    for (AudioObjectID object : {0u, 13u, 14u, 100u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(object);
        EXPECT_FALSE(f.HasProperty(d, object, 0, &a));
        EXPECT_EQ(f.IsPropertySettable(d, object, 0, &a, &b), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.GetPropertyDataSize(d, object, 0, &a, 0, nullptr, &size), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.GetPropertyData(d, object, 0, &a, 0, nullptr, 4, &size, &value), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.SetPropertyData(d, object, 0, &a, 0, nullptr, 4, &value), kAudioHardwareBadObjectError);
    }
    // Entries that need a device refuse every other object.
    AudioServerPlugInIOCycleInfo cycle{};
    float buffer[2] = {};
    Float64 st;
    UInt64 ht, seed;
    // IDs 1, 2, 4, 7 and 11 are real objects of other kinds, so existing is not enough: the entry
    // has to check that the ID is a device. The IO call names stream 4, which is valid, so that
    // the device ID is what gets refused.
    for (AudioObjectID object : {0u, 1u, 2u, 4u, 7u, 11u, 13u}) {
        SCOPED_TRACE(object);
        EXPECT_EQ(f.AddDeviceClient(d, object, nullptr), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.RemoveDeviceClient(d, object, nullptr), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.PerformDeviceConfigurationChange(d, object, 2, nullptr), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.AbortDeviceConfigurationChange(d, object, 2, nullptr), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.StartIO(d, object, 0), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.StopIO(d, object, 0), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.GetZeroTimeStamp(d, object, 0, &st, &ht, &seed), kAudioHardwareBadObjectError);
        EXPECT_EQ(f.DoIOOperation(d, object, 4, 0, fourcc("read"), 1, &cycle, buffer, nullptr), kAudioHardwareBadObjectError);
    }
    // The same entries succeed on both devices, with NULL client information and with an abort for
    // a change that was not requested. Device IDs are among the wrong streams tried below, since a
    // caller can easily swap the two arguments.
    for (AudioObjectID device : {3u, 12u}) {
        EXPECT_EQ(f.AddDeviceClient(d, device, nullptr), 0);
        EXPECT_EQ(f.RemoveDeviceClient(d, device, nullptr), 0);
        EXPECT_EQ(f.AbortDeviceConfigurationChange(d, device, 1, nullptr), 0);
        // Streams are 4 and 7 only.
        for (AudioObjectID stream : {0u, 3u, 5u, 12u})
            EXPECT_EQ(f.DoIOOperation(d, device, stream, 0, fourcc("read"), 1, &cycle, buffer, nullptr),
                      kAudioHardwareBadObjectError);
    }
    // With the right reference these two report an unsupported operation rather than a bad object,
    // even though device 3 exists: the set of devices is fixed.
    EXPECT_EQ(f.CreateDevice(d, nullptr, nullptr, &value), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(f.DestroyDevice(d, 3), kAudioHardwareUnsupportedOperationError);
}

// The count is followed through its return values, since there is no other way to read it. The
// host holds 1, the first AddRef gives 2, QueryInterface silently makes it 3, and the next AddRef
// returns 4. The refused interface adds nothing, so one more AddRef returns 5.
TEST_F(EntryChecksTest, ReferenceCountAndInterfaces)
{
    auto& f = h().fn();
    auto d = h().driver();
    const ULONG start = f.AddRef(d); // after the host's QueryInterface
    EXPECT_EQ(start, 2u);
    void* out = nullptr;
    EXPECT_EQ(f.QueryInterface(d, CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
    // The interface handed out is the driver reference itself, which lets callers compare the two
    // by address.
    EXPECT_EQ(out, static_cast<void*>(d));
    EXPECT_EQ(f.AddRef(d), start + 2);
    // A freshly created UUID matches no interface that the driver could know.
    CFUUIDRef other = CFUUIDCreate(nullptr);
    out = nullptr;
    EXPECT_EQ(f.QueryInterface(d, CFUUIDGetUUIDBytes(other), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    CFRelease(other);
    EXPECT_EQ(f.AddRef(d), start + 3) << "a refused interface must not count";
    // Five references are held at this point. The loop releases four of them and sees 4, 3, 2 and
    // 1; the call after it takes the last one and returns 0.
    for (ULONG expected = start + 2; expected > 0; --expected)
        EXPECT_EQ(f.Release(d), expected);
    EXPECT_EQ(f.Release(d), 0u);
    EXPECT_EQ(f.Release(d), 0u) << "the count never goes below zero";
}

// A fixed-size value is written whole or not at all. Unlike the lists in the next test, half a
// sample rate or half a pointer would be of no use to the caller.
TEST_F(EntryChecksTest, FixedValuesRefuseAShortBufferAndWriteNothing)
{
    // `size` is the full size of the value, and the test offers one byte less. The scope matters
    // for the channel entries, which are asked for under input or output instead of global.
    struct Case {
        AudioObjectID object;
        const char* selector;
        AudioObjectPropertyScope scope;
        UInt32 size;
    } cases[] = {
        {1, "clas", kGlobal, 4},  {1, "lmak", kGlobal, 8},  {2, "lnam", kGlobal, 8},  {2, "bxon", kGlobal, 4},
        {2, "fwvn", kGlobal, 8},  {3, "nsrt", kGlobal, 8},  {3, "uid ", kGlobal, 8},  {3, "icon", kGlobal, 8},
        {3, "dch2", kInput, 8},   {3, "srnd", kOutput, 52}, {4, "pft ", kGlobal, 40}, {7, "sfmt", kGlobal, 40},
        {5, "lcsv", kGlobal, 4},  {8, "lcdr", kGlobal, 16}, {9, "bcvl", kGlobal, 4},  {10, "spcv", kGlobal, 4},
        {11, "scci", kGlobal, 4}, {12, "goin", kGlobal, 4},
    };
    for (const auto& c : cases) {
        const UInt32 selector = QM_4CC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]);
        SCOPED_TRACE(std::to_string(c.object) + " " + c.selector);
        // The buffer is 8 bytes longer than the value and filled with a pattern, so a partial
        // write and an overrun both show up. For \"nsrt\" the buffer has 16 bytes, 7 are offered,
        // and all 16 must keep the pattern.
        std::vector<unsigned char> buf(c.size + 8, 0x5A);
        // 777 is no size that these properties have, so finding it afterwards proves that the
        // written size was not touched either.
        UInt32 written = 777;
        EXPECT_EQ(h().getData(c.object, selector, c.scope, c.size - 1, buf.data(), &written),
                  kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(written, 777u);
        EXPECT_EQ(buf, std::vector<unsigned char>(c.size + 8, 0x5A));
        // A size of zero is refused in the same way and is not taken as a question about the size
        // needed.
        EXPECT_EQ(h().getData(c.object, selector, c.scope, 0, buf.data(), &written), kAudioHardwareBadPropertySizeError);
    }
}

// Lists are cut to whole items instead of being refused. With 11 bytes for the objects of device
// 3, 11 / 4 gives 2 items, so 4 and 5 are written and the reported size is 8. With fewer than 4
// bytes the call still succeeds and reports 0.
TEST_F(EntryChecksTest, ListsWriteTheWholeItemsThatFit)
{
    // `expected` holds the items that fit, not the full list. Rows with 64 bytes offer more room
    // than the list needs, so they check that the reported size is the real one and not the size
    // offered.
    struct Case {
        AudioObjectID object;
        const char* selector;
        AudioObjectPropertyScope scope;
        UInt32 inSize;
        std::vector<UInt32> expected;
    } cases[] = {
        {3, "ownd", kGlobal, 4, {4}},       {3, "ownd", kGlobal, 11, {4, 5}}, {3, "ctrl", kOutput, 7, {8}},
        {12, "stm#", kGlobal, 5, {4}},      {1, "ownd", kGlobal, 4, {2}},     {1, "dev#", kGlobal, 7, {3}},
        {1, "box#", kGlobal, 3, {}},        {3, "akin", kGlobal, 3, {}},      {12, "akin", kGlobal, 64, {12}},
        {11, "scai", kGlobal, 4, {0}},      {11, "scai", kGlobal, 12, {0, 1}}, {2, "bdv#", kGlobal, 4, {3}},
        {2, "bdv#", kGlobal, 7, {3}},       {2, "bdv#", kGlobal, 8, {3, 12}}, {5, "ownd", kGlobal, 16, {}},
        {3, "ownd", kAudioObjectPropertyScopePlayThrough, 64, {}},
    };
    for (const auto& c : cases) {
        const UInt32 selector = QM_4CC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]);
        SCOPED_TRACE(std::to_string(c.object) + " " + c.selector + " in " + std::to_string(c.inSize));
        // 17 items are one more than the largest offered size, 64 bytes or 16 items, can fill.
        // There is then room to look at the item behind the last one written in every case.
        std::vector<UInt32> buf(17, 0xDEADBEEF);
        UInt32 written = 777;
        ASSERT_EQ(h().getData(c.object, selector, c.scope, c.inSize, buf.data(), &written), 0);
        EXPECT_EQ(written, c.expected.size() * 4);
        EXPECT_EQ(std::vector<UInt32>(buf.begin(), buf.begin() + static_cast<long>(written / 4)), c.expected);
        // The item right after the reported end must keep its marker; otherwise the driver wrote
        // more than it reported.
        EXPECT_EQ(buf[written / 4], 0xDEADBEEF);
    }
    // The one list that refuses a short buffer: the box's device list while acquired.
    UInt32 v = 0xDEADBEEF, written = 777;
    EXPECT_EQ(h().getData(2, fourcc("bdv#"), kGlobal, 3, &v, &written), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(v, 0xDEADBEEF);
    // Ranges and formats are lists too.
    AudioValueRange ranges[3];
    // An AudioValueRange is two Float64 values, 16 bytes. Of the 40 bytes offered, 2 whole ranges
    // fit and the last 8 bytes stay unused.
    ASSERT_EQ(h().getData(3, fourcc("nsr#"), kGlobal, 40, ranges, &written), 0);
    EXPECT_EQ(written, 32u);
    AudioStreamRangedDescription formats[2];
    // A ranged description takes 56 bytes: 40 for the format and 16 for the rate range. 111 is one
    // byte short of two, so a single one is written.
    ASSERT_EQ(h().getData(4, fourcc("sfma"), kGlobal, 111, formats, &written), 0);
    EXPECT_EQ(written, 56u);
}

// Setters demand the exact size, so a longer buffer is refused as well as a shorter one. Refused
// values must leave no trace: no notice, no configuration request and nothing in storage.
TEST_F(EntryChecksTest, SettersNeedTheExactSizeAndData)
{
    struct Case {
        AudioObjectID object;
        const char* selector;
        UInt32 size;
    } cases[] = {
        {2, "lnam", 8}, {2, "iden", 4}, {2, "bxon", 4}, {3, "nsrt", 8}, {12, "nsrt", 8}, {4, "sact", 4},
        {7, "pft ", 40}, {4, "sfmt", 40}, {5, "lcsv", 4}, {8, "lcdv", 4}, {6, "bcvl", 4}, {10, "spcv", 4},
        {11, "scci", 4},
    };
    // The buffer is larger than the biggest size tried, 41 bytes for a format, so a setter that
    // wrongly reads the data before checking the size still stays inside it.
    unsigned char data[64] = {};
    for (const auto& c : cases) {
        const UInt32 selector = QM_4CC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]);
        SCOPED_TRACE(std::to_string(c.object) + " " + c.selector);
        const AudioObjectPropertyAddress a{selector, kGlobal, 0};
        for (UInt32 size : {c.size - 1, c.size + 1, 0u})
            EXPECT_EQ(h().fn().SetPropertyData(h().driver(), c.object, 0, &a, 0, nullptr, size, data),
                      kAudioHardwareBadPropertySizeError);
        // Right size, no data: refused rather than read through NULL.
        EXPECT_EQ(h().fn().SetPropertyData(h().driver(), c.object, 0, &a, 0, nullptr, c.size, nullptr),
                  kAudioHardwareIllegalOperationError);
    }
    // Some of the driver's work is deferred to the queue. Moving the queue forward first gives a
    // wrongly accepted value the chance to show itself in the checks that follow.
    h().queue.advance(5);
    EXPECT_TRUE(h().notices().empty());
    EXPECT_TRUE(h().pendingRequests().empty());
    EXPECT_EQ(h().storedText("box acquired"), "");
    // Readable but not settable, and anything on the plug-in: unknown to SetPropertyData.
    const UInt32 v = 1;
    // The value is always 4 bytes, although \"lmak\" takes 8 and \"lcdr\" 16. The expected status
    // is still unknown property, so whether a selector can be set is decided before the size is
    // looked at.
    for (auto [object, selector] : {std::pair{1u, "dev#"}, {1u, "lmak"}, {2u, "lmod"}, {3u, "goin"}, {4u, "sdir"},
                                    {5u, "lcdr"}, {11u, "scai"}})
        EXPECT_EQ(h().set(object, QM_4CC(selector[0], selector[1], selector[2], selector[3]), v),
                  kAudioHardwareUnknownPropertyError)
            << object << " " << selector;
}

// The qualifier is the address of a CFStringRef, so there are two levels at which something can be
// missing. A bad qualifier pointer or size is an error, while a well-formed qualifier that names
// nothing succeeds and yields object 0.
TEST_F(EntryChecksTest, UIDTranslationQualifiers)
{
    CFStringRef deviceUID = CFSTR("zelkorOutput2ch_UID");
    CFStringRef device2UID = CFSTR("zelkorOutput2ch_2_UID");
    CFStringRef otherUID = CFSTR("zelkorInput2ch_UID");
    CFStringRef nullString = nullptr;
    const SInt32 n = 3;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // This is an address where no CF object lives. The lookup has to answer 0 for it like for an
    // unknown UID, so code that follows the reference without checking it first would crash here.
    const void* garbage = reinterpret_cast<const void*>(0x1234);
    // One status serves both lookups, while `box` and `device` are the results for \"uidb\" and
    // \"uidd\". The first UID matches box 2 and device 3 alike, so the selector decides which of
    // the two is returned.
    struct Case {
        const void* qualifier;
        UInt32 qualifierSize;
        OSStatus status;
        UInt32 box, device;
    } cases[] = {
        {&deviceUID, 8, 0, 2, 3},
        {&device2UID, 8, 0, 0, 12},
        {&otherUID, 8, 0, 0, 0},
        {&nullString, 8, 0, 0, 0},
        {&number, 8, 0, 0, 0},
        {&garbage, 8, 0, 0, 0},
        {&deviceUID, 4, kAudioHardwareBadPropertySizeError, 0, 0},
        {&deviceUID, 9, kAudioHardwareBadPropertySizeError, 0, 0},
        {&deviceUID, 0, kAudioHardwareBadPropertySizeError, 0, 0},
        {nullptr, 8, kAudioHardwareBadPropertySizeError, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // 99 is not an object ID. It tells a lookup that wrote 0 for not found apart from one that
        // failed and wrote nothing.
        UInt32 box = 99, device = 99, written = 0;
        EXPECT_EQ(h().getData(1, fourcc("uidb"), kGlobal, 4, &box, &written, c.qualifierSize, c.qualifier), c.status);
        EXPECT_EQ(h().getData(1, fourcc("uidd"), kGlobal, 4, &device, &written, c.qualifierSize, c.qualifier), c.status);
        if (c.status == 0) {
            EXPECT_EQ(box, c.box);
            EXPECT_EQ(device, c.device);
        } else {
            EXPECT_EQ(box, 99u);
            EXPECT_EQ(device, 99u);
        }
    }
    // The number was created here, so it must be released here, or the live object count checked
    // in TearDown would be off by one.
    CFRelease(number);
}

// The qualifier carries the item whose name is wanted. A wrong qualifier size and a short result
// buffer give the size status, while an item that does not exist gives the illegal operation
// status.
TEST_F(EntryChecksTest, ClockSourceItemNames)
{
    struct Case {
        const void* qualifier;
        UInt32 qualifierSize;
        UInt32 inSize;
        OSStatus status;
        const char* name;
    };
    // Items 0 and 1 are the ones that the clock source list reports. 2 is the first value past
    // them, and the largest UInt32 would slip through a check made on a signed number.
    const UInt32 items[] = {0, 1, 2, 0xFFFFFFFF};
    const Case cases[] = {
        {&items[0], 4, 8, 0, "Internal Fixed"},
        {&items[1], 4, 8, 0, "Internal Adjustable"},
        {&items[2], 4, 8, kAudioHardwareIllegalOperationError, nullptr},
        {&items[3], 4, 8, kAudioHardwareIllegalOperationError, nullptr},
        {&items[0], 8, 8, kAudioHardwareBadPropertySizeError, nullptr},
        {&items[0], 0, 8, kAudioHardwareBadPropertySizeError, nullptr},
        {nullptr, 4, 8, kAudioHardwareBadPropertySizeError, nullptr},
        {&items[0], 4, 7, kAudioHardwareBadPropertySizeError, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        // Starting from NULL lets the refused cases show that no string was handed out, which
        // would otherwise be leaked.
        CFStringRef name = nullptr;
        UInt32 written = 0;
        ASSERT_EQ(h().getData(11, fourcc("scin"), kGlobal, c.inSize, &name, &written, c.qualifierSize, c.qualifier), c.status);
        if (c.name) {
            EXPECT_EQ(std::string(CFStringGetCStringPtr(name, kCFStringEncodingUTF8)), c.name);
            // A successful read passes a reference to the caller, who must release it.
            CFRelease(name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
    }
}

// The driver claims two operations and declines the others, the unknown \"zzzz\" included, without
// returning an error.
TEST_F(EntryChecksTest, WillDoOnlyReadAndWrite)
{
    for (const char* op : {"read", "rite", "thrd", "cycl", "cinp", "pinp", "pout", "mixo", "pmix", "cmix", "zzzz"}) {
        // 7 equals neither true nor false in the comparison of `willDo` below, so an answer that
        // was never written fails for every operation.
        Boolean willDo = 7, inPlace = 7;
        EXPECT_EQ(h().fn().WillDoIOOperation(h().driver(), 12, 0, QM_4CC(op[0], op[1], op[2], op[3]), &willDo, &inPlace), 0);
        EXPECT_EQ(willDo, std::string(op) == "read" || std::string(op) == "rite") << op;
        EXPECT_TRUE(inPlace);
        AudioServerPlugInIOCycleInfo cycle{};
        // Begin and End succeed even for operations that WillDo declined.
        EXPECT_EQ(h().fn().BeginIOOperation(h().driver(), 3, 0, QM_4CC(op[0], op[1], op[2], op[3]), 512, &cycle), 0);
        EXPECT_EQ(h().fn().EndIOOperation(h().driver(), 3, 0, QM_4CC(op[0], op[1], op[2], op[3]), 512, &cycle), 0);
    }
}

} // namespace
} // namespace qmtest
