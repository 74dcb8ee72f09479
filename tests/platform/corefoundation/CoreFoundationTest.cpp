/*
 * Runs a set of Core Foundation calls and compares their results, with one fixture that counts
 * live objects before and after each test, so a missed release fails a test whose own checks pass.
 * Strings made through the small helpers belong to the test, as do the results of Create and Copy
 * calls; results of Get calls are borrowed and are not released. The bundle tests extend that
 * fixture with bundles on disk, written after the count is taken and deleted before it is
 * compared. Misuse is checked in child processes, because those calls are expected to end the
 * process.
 */
#include "platform/corefoundation/CFJson.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Copies the characters, so the result stays usable after s is released. The call must yield a
// non-null pointer, since std::string cannot be built from null.
std::string text(CFStringRef s)
{
    return CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
}

// The caller owns the returned string and has to release it, or the fixture reports a leak.
CFStringRef str(const char* s)
{
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

class CoreFoundationTest : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = qm_CFLiveObjectCount(); }
    // A failed ASSERT leaves the test body before its releases, so this message can follow another
    // failure without being a separate leak.
    void TearDown() override { EXPECT_EQ(qm_CFLiveObjectCount(), baseline_) << "objects leaked"; }
    CFIndex baseline_ = 0;
};

// Each expected text pins one formatting rule: "%-4d" pads -7 on the right to four characters,
// "%04u" turns 42 into 0042, "%@" inserts an object's text, and "%%" gives a single percent sign.
TEST_F(CoreFoundationTest, FormatsLikePrintfWithObjects)
{
    CFStringRef name = str("box");
    const Float64 rate = 44100;
    struct Case {
        CFStringRef made;
        const char* expected;
    } cases[] = {
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("zelkorOutput %ich"), 2), "zelkorOutput 2ch"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("zelkorOutput%ich_2_UID"), 2), "zelkorOutput2ch_2_UID"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%-4d|%04u|%x|%lld]"), -7, 42u, 255u, -5000000000LL),
         "[-7  |0042|ff|-5000000000]"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%.1f Hz %s %@ 100%%"), rate, "c", name), "44100.0 Hz c box 100%"},
        {CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%zu/%hhd/%c"), size_t{9}, 3, 'x'), "9/3/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.made), c.expected);
        // A count of 1 means the test holds the sole reference, so the one release below frees the
        // string.
        EXPECT_EQ(CFGetRetainCount(c.made), 1);
        CFRelease(c.made);
    }
    CFRelease(name);
}

TEST_F(CoreFoundationTest, ContainersOwnWhatTheyHoldUntilFreed)
{
    CFStringRef key = str("k");
    CFStringRef value = str("v");
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, value);
    CFMutableDictionaryRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains the array, which already retains its string. After the test's own
    // three releases the chain dict, key, array, value is still alive: four objects.
    CFDictionarySetValue(dict, key, array);
    CFRelease(key);
    CFRelease(value);
    CFRelease(array);
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline_ + 4); // still held by the dictionary

    // A second string with the same text, so finding the entry shows that keys are matched by
    // value and not by pointer.
    CFStringRef lookup = str("k");
    auto held = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, lookup));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(held, 0))), "v");

    // Replacing the value releases the old one.
    CFDictionarySetValue(dict, lookup, kCFBooleanTrue);
    // Five objects were alive with the lookup string; freeing the array also frees "v", which
    // leaves three. The entry keeps its original key object, otherwise that key would be gone too.
    // From here on `held` points to a freed array.
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline_ + 3); // dict, its key, the lookup string
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);
    CFDictionaryRemoveValue(dict, lookup);
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    CFRelease(lookup);
    CFRelease(dict);
}

TEST_F(CoreFoundationTest, ConstantObjectsAreSharedAndNeverFreed)
{
    CFStringRef a = CFSTR("box acquired");
    // Compares pointers: two uses of CFSTR with equal text yield the same object, and the
    // unchanged live count below shows that constants are not counted.
    EXPECT_EQ(a, CFSTR("box acquired"));
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline_);
    CFRelease(CFRetain(a));
    CFRelease(a); // a release too many is harmless on a constant
    EXPECT_EQ(text(a), "box acquired");
    EXPECT_EQ(CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
              CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST_F(CoreFoundationTest, EqualityByValueWithinOneType)
{
    const SInt32 two = 2;
    const Float64 twoF = 2.0, half = 0.5;
    CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &two);
    CFNumberRef f2 = CFNumberCreate(nullptr, kCFNumberFloat64Type, &twoF);
    CFNumberRef fh = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
    CFStringRef s2 = str("2");
    CFStringRef s2b = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%i"), 2);
    // Lower-case text here and upper-case hex bytes below describe the same sixteen bytes, so u1
    // and u2 must compare equal.
    CFUUIDRef u1 = CFUUIDCreateFromString(nullptr, CFSTR("443abab8-e7b3-491a-b985-beb9187030db"));
    CFUUIDRef u2 = CFUUIDCreateWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9,
                                         0x18, 0x70, 0x30, 0xDB);
    // The two paths differ in the trailing slash alone; both are marked as directories, and the
    // table expects them to be equal.
    CFURLRef p1 = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/a/"), kCFURLPOSIXPathStyle, true);
    CFURLRef p2 = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp/a"), kCFURLPOSIXPathStyle, true);
    struct Case {
        CFTypeRef a, b;
        bool equal;
    } cases[] = {
        {n2, f2, true},   {n2, fh, false},  {s2, s2b, true},  {s2, n2, false},  {u1, u2, true},
        {p1, p2, true},   {kCFBooleanTrue, kCFBooleanFalse, false}, {u1, CFSTR("x"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFEqual(c.a, c.b), c.equal);
        // Equal objects must hash alike or they could not serve as dictionary keys. Unequal ones
        // may collide, so their hashes are not compared.
        if (c.equal) {
            EXPECT_EQ(CFHash(c.a), CFHash(c.b));
        }
    }
    EXPECT_EQ(CFGetTypeID(n2), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(s2), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(u1), CFUUIDGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_NE(CFStringGetTypeID(), CFNumberGetTypeID());
    // The casts give the list a single element type. The booleans and CFSTR strings from the table
    // are constants and are left out.
    for (CFTypeRef o : {CFTypeRef(n2), CFTypeRef(f2), CFTypeRef(fh), CFTypeRef(s2), CFTypeRef(s2b), CFTypeRef(u1),
                        CFTypeRef(u2), CFTypeRef(p1), CFTypeRef(p2)})
        CFRelease(o);
}

// A lossy conversion still writes a value and reports false: 3.75 becomes 3, 1e20 is clamped to
// 2147483647, and NaN becomes -2147483648. 3.75 fits a Float32 exactly, so that conversion reports
// true.
TEST_F(CoreFoundationTest, NumberConversionsReportLoss)
{
    const Float64 big = 1e20, frac = 3.75, nan = std::nan("");
    const SInt64 wide = 5000000000LL;
    struct Case {
        CFNumberType from;
        const void* value;
        CFNumberType to;
        double expected;
        bool exact;
    } cases[] = {
        {kCFNumberFloat64Type, &frac, kCFNumberSInt32Type, 3, false},
        {kCFNumberFloat64Type, &frac, kCFNumberFloat32Type, 3.75, true},
        {kCFNumberFloat64Type, &big, kCFNumberSInt32Type, 2147483647, false},
        {kCFNumberFloat64Type, &nan, kCFNumberSInt32Type, -2147483648.0, false},
        {kCFNumberSInt64Type, &wide, kCFNumberSInt64Type, 5000000000.0, true},
        {kCFNumberSInt64Type, &wide, kCFNumberFloat64Type, 5000000000.0, true},
    };
    for (const auto& c : cases) {
        CFNumberRef n = CFNumberCreate(nullptr, c.from, c.value);
        double got = 0;
        Boolean exact;
        // CFNumberGetValue writes through an untyped pointer, so the variable must have the size
        // that c.to names. Every result is then widened to double, which holds all the expected
        // values exactly.
        if (c.to == kCFNumberSInt32Type) {
            SInt32 v;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
        } else if (c.to == kCFNumberSInt64Type) {
            SInt64 v;
            exact = CFNumberGetValue(n, c.to, &v);
            got = static_cast<double>(v);
        } else if (c.to == kCFNumberFloat32Type) {
            Float32 v;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
        } else {
            Float64 v;
            exact = CFNumberGetValue(n, c.to, &v);
            got = v;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(exact, c.exact);
        CFRelease(n);
    }
    // An unknown number type gives null instead of an object, so there is nothing to release.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &frac), nullptr);
}

TEST_F(CoreFoundationTest, UUIDTextRoundTripsAndBadTextIsRefused)
{
    CFUUIDRef u = CFUUIDCreateFromString(nullptr, CFSTR("eea5773d-cc43-49f1-8e00-8f96e7d23b17"));
    ASSERT_NE(u, nullptr);
    CFStringRef back = CFUUIDCreateString(nullptr, u);
    EXPECT_EQ(text(back), "EEA5773D-CC43-49F1-8E00-8F96E7D23B17");
    const CFUUIDBytes b = CFUUIDGetUUIDBytes(u);
    EXPECT_EQ(b.byte0, 0xEE);
    EXPECT_EQ(b.byte15, 0x17);
    CFUUIDRef again = CFUUIDCreateFromUUIDBytes(nullptr, b);
    EXPECT_TRUE(CFEqual(u, again));
    // In turn: empty text, a last group one digit short, an x where the first dash belongs, and a
    // g, which is not a hex digit.
    for (const char* bad : {"", "eea5773d-cc43-49f1-8e00-8f96e7d23b1", "eea5773dxcc43-49f1-8e00-8f96e7d23b17",
                            "gea5773d-cc43-49f1-8e00-8f96e7d23b17"}) {
        CFStringRef s = str(bad);
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, s), nullptr) << bad;
        CFRelease(s);
    }
    CFRelease(u);
    CFRelease(back);
    CFRelease(again);
}

TEST_F(CoreFoundationTest, JsonPropertyListsRoundTrip)
{
    const char* doc = R"({"a":[1,2.5,true,false,"x\n\u00e9"],"b":{"c":-3}})";
    CFPropertyListRef plist = qm::cf::createPropertyListFromJson(doc);
    ASSERT_NE(plist, nullptr);
    std::string out;
    ASSERT_TRUE(qm::cf::writeJson(plist, out));
    EXPECT_EQ(out, R"({"a":[1,2.5,true,false,"x\né"],"b":{"c":-3}})");
    CFPropertyListRef again = qm::cf::createPropertyListFromJson(out);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(CFEqual(plist, again));
    CFRelease(plist);
    CFRelease(again);

    // JSON null has no counterpart here, alone or in an array. Input such as {"a":1}x fails after
    // a whole object was read, so the fixture's count also checks that partly built results are
    // released.
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "null", "[null]", "\"\\x\"", "01x", "{\"a\":1}x", "\"\\ud800\""})
        EXPECT_EQ(qm::cf::createPropertyListFromJson(bad), nullptr) << bad;

    // A UUID is a valid object but not one that JSON can express, so writeJson has to report
    // failure.
    CFUUIDRef notPlist = CFUUIDCreate(nullptr);
    EXPECT_FALSE(qm::cf::writeJson(notPlist, out));
    CFRelease(notPlist);
}

class BundleTest : public CoreFoundationTest {
protected:
    void SetUp() override
    {
        CoreFoundationTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // directories.
        dir_ = std::filesystem::temp_directory_path() / ("qm_cf_bundle_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "Test.driver/Contents/Resources");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a test reads it.
        std::ofstream(dir_ / "Test.driver/Contents/Info.json")
            << R"({"CFBundleIdentifier":"audio.test.Bundle","CFBundleShortVersionString":"1.2","CFBundleExecutable":"Test"})";
        std::ofstream(dir_ / "Test.driver/Contents/Resources/icon.icns") << "i";
        std::filesystem::create_directories(dir_ / "Broken.driver/Contents");
        std::ofstream(dir_ / "Broken.driver/Contents/Info.json") << R"({"CFBundleShortVersionString":"1"})";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        CoreFoundationTest::TearDown();
    }
    // Returns a URL the caller must release. The path is passed with its length in bytes and
    // marked as a directory.
    CFURLRef url(const char* name)
    {
        const std::string p = (dir_ / name).string();
        return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(p.c_str()),
                                                       static_cast<CFIndex>(p.size()), true);
    }
    std::filesystem::path dir_;
};

TEST_F(BundleTest, FoundByIdentifierWhileAlive)
{
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("audio.test.Bundle")), nullptr);
    CFURLRef u = url("Test.driver");
    CFBundleRef bundle = CFBundleCreate(nullptr, u);
    ASSERT_NE(bundle, nullptr);
    // Creating a bundle again from the same URL returns the living object with one more reference,
    // which the release below gives back.
    CFBundleRef same = CFBundleCreate(nullptr, u);
    EXPECT_EQ(same, bundle);
    CFRelease(same);

    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("audio.test.Bundle")), bundle);
    auto version = static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString")));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(text(version), "1.2");

    // With a null type the name carries its own extension. Further down, "icon" with type "png"
    // finds nothing, because the fixture wrote just icon.icns.
    CFURLRef icon = CFBundleCopyResourceURL(bundle, CFSTR("icon.icns"), nullptr, nullptr);
    ASSERT_NE(icon, nullptr);
    CFStringRef iconPath = CFURLCopyFileSystemPath(icon, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(iconPath), (dir_ / "Test.driver/Contents/Resources/icon.icns").string());
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("icon"), CFSTR("png"), nullptr), nullptr);
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("missing.icns"), nullptr, nullptr), nullptr);

    // The path is built from CFBundleExecutable: "Test" becomes Contents/Linux/Test.so. The
    // fixture never creates that file, so the call must not depend on its existence.
    CFURLRef exe = CFBundleCopyExecutableURL(bundle);
    CFStringRef exePath = CFURLCopyFileSystemPath(exe, kCFURLPOSIXPathStyle);
    EXPECT_EQ(text(exePath), (dir_ / "Test.driver/Contents/Linux/Test.so").string());

    for (CFTypeRef o : {CFTypeRef(icon), CFTypeRef(iconPath), CFTypeRef(exe), CFTypeRef(exePath), CFTypeRef(u)})
        CFRelease(o);
    // This drops the last reference. The lookup by identifier must not hold one of its own, or the
    // next line would still find the bundle.
    CFRelease(bundle);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("audio.test.Bundle")), nullptr);
}

TEST_F(BundleTest, UnreadableBundlesAreRefused)
{
    for (const char* name : {"Broken.driver", "Missing.driver"}) {
        CFURLRef u = url(name);
        EXPECT_EQ(CFBundleCreate(nullptr, u), nullptr) << name;
        CFRelease(u);
    }
}

using CoreFoundationDeathTest = CoreFoundationTest;

TEST_F(CoreFoundationDeathTest, MisuseAborts)
{
    // The threadsafe style starts the test binary again for each death check instead of only
    // forking. The statements run in that child, so what they create does not count in this
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CFRetain(nullptr), "CFRetain");
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease");
    EXPECT_DEATH(
        {
            CFStringRef s = str("once");
            CFRelease(s);
            CFRelease(s);
        },
        "not alive");
    // The object is alive but a boolean, so the cast gets past the compiler and the check has to
    // happen at run time.
    EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), "wrong type");
    EXPECT_DEATH(
        {
            CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
            CFArrayGetValueAtIndex(a, 0);
        },
        "out of range");
}

} // namespace
