// Golden answers of every object of the driver: which properties exist in which scope, which are
// settable, their sizes and their values right after loading. Every other selector is absent.

#include "DriverHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <set>
#include <variant>

namespace qmtest {
namespace {

struct NoValue {}; // structured values, checked by their own tests below
using Ids = std::vector<UInt32>;
using Value = std::variant<NoValue, UInt32, Float32, Float64, std::string, Ids>;

// One property as read in one scope, with element 0. The size is in bytes, and the alternative
// held by value decides how the bytes that were read are compared.
struct Row {
    AudioObjectID object;
    UInt32 selector;
    AudioObjectPropertyScope scope;
    bool settable;
    UInt32 size;
    Value value;
};

// Short names for the settable column of the table: S rows accept writes, R rows are read-only.
constexpr bool S = true, R = false;
const UInt32 kAobj = fourcc("aobj");

std::vector<Row> goldenRows()
{
    // Lists take 4 bytes for each ID, so Ids{3, 12} is 8 bytes and an empty list is 0. Texts
    // always count 8 bytes, because the driver returns a string reference and not the characters.
    std::vector<Row> rows = {
        // plug-in
        {1, fourcc("bcls"), kGlobal, R, 4, kAobj},
        {1, fourcc("clas"), kGlobal, R, 4, fourcc("aplg")},
        {1, fourcc("stdv"), kGlobal, R, 4, 0u},
        {1, fourcc("lmak"), kGlobal, R, 8, std::string("Apple Inc.")},
        {1, fourcc("ownd"), kGlobal, R, 8, Ids{2, 3}},
        {1, fourcc("box#"), kGlobal, R, 4, Ids{2}},
        {1, fourcc("dev#"), kGlobal, R, 8, Ids{3, 12}},
        {1, fourcc("uidb"), kGlobal, R, 4, NoValue{}},
        {1, fourcc("uidd"), kGlobal, R, 4, NoValue{}},
        {1, fourcc("rsrc"), kGlobal, R, 8, std::string("")},
        // box
        {2, fourcc("bcls"), kGlobal, R, 4, kAobj},
        {2, fourcc("clas"), kGlobal, R, 4, fourcc("abox")},
        {2, fourcc("stdv"), kGlobal, R, 4, 1u},
        {2, fourcc("lnam"), kGlobal, S, 8, std::string("zelkorOutput Box")},
        {2, fourcc("lmod"), kGlobal, R, 8, std::string("Voidwell")},
        {2, fourcc("lmak"), kGlobal, R, 8, std::string("Ombrelle Audio Inc.")},
        {2, fourcc("ownd"), kGlobal, R, 0, Ids{}},
        {2, fourcc("iden"), kGlobal, S, 4, 0u},
        {2, fourcc("snum"), kGlobal, R, 8, NoValue{}},
        {2, fourcc("fwvn"), kGlobal, R, 8, NoValue{}},
        {2, fourcc("buid"), kGlobal, R, 8, std::string("zelkorOutput2ch_UID")},
        {2, fourcc("tran"), kGlobal, R, 4, fourcc("virt")},
        {2, fourcc("bhau"), kGlobal, R, 4, 1u},
        {2, fourcc("bhvi"), kGlobal, R, 4, 0u},
        {2, fourcc("bhmi"), kGlobal, R, 4, 0u},
        {2, fourcc("bpro"), kGlobal, R, 4, 0u},
        {2, fourcc("bxon"), kGlobal, S, 4, 1u},
        {2, fourcc("bxof"), kGlobal, R, 4, 0u},
        {2, fourcc("bdv#"), kGlobal, R, 8, Ids{3, 12}},
        // pitch adjust
        {10, fourcc("bcls"), kGlobal, R, 4, fourcc("span")},
        {10, fourcc("clas"), kGlobal, R, 4, fourcc("span")},
        {10, fourcc("stdv"), kGlobal, R, 4, 3u},
        {10, fourcc("ownd"), kGlobal, R, 0, Ids{}},
        {10, fourcc("cscp"), kGlobal, R, 4, fourcc("outp")},
        {10, fourcc("celm"), kGlobal, R, 4, 0u},
        {10, fourcc("spcv"), kGlobal, S, 4, 0.5f},
        // clock source
        {11, fourcc("bcls"), kGlobal, R, 4, fourcc("slct")},
        {11, fourcc("clas"), kGlobal, R, 4, fourcc("clck")},
        {11, fourcc("stdv"), kGlobal, R, 4, 3u},
        {11, fourcc("ownd"), kGlobal, R, 0, Ids{}},
        {11, fourcc("cscp"), kGlobal, R, 4, fourcc("glob")},
        {11, fourcc("celm"), kGlobal, R, 4, 0u},
        {11, fourcc("scci"), kGlobal, S, 4, 0u},
        {11, fourcc("scai"), kGlobal, R, 8, Ids{0, 1}},
        {11, fourcc("scin"), kGlobal, R, 8, NoValue{}},
    };
    // The two devices answer alike, except for name, UID, related device, hidden flag and lists.
    for (AudioObjectID d : {3u, 12u}) {
        // Device 3 owns objects 4 to 11, which is 8 IDs or 32 bytes. Device 12 shares 4 to 9 with
        // it but lacks 10 and 11, which leaves 6 IDs or 24 bytes.
        const bool first = d == 3;
        // The fixed sizes follow from the structures: 208 is 13 ranges of 16 bytes, and 52 is a
        // 12-byte layout header plus two descriptions of 20 bytes. Object 10 is among the owned
        // objects but not in the control list, while 11 is in both, though only in the global
        // scope.
        const std::vector<Row> device = {
            {d, fourcc("bcls"), kGlobal, R, 4, kAobj},
            {d, fourcc("clas"), kGlobal, R, 4, fourcc("adev")},
            {d, fourcc("stdv"), kGlobal, R, 4, 1u},
            {d, fourcc("lnam"), kGlobal, R, 8, std::string(first ? "zelkorOutput 2ch" : "zelkorOutput 2ch 2")},
            {d, fourcc("lmak"), kGlobal, R, 8, std::string("zelkor")},
            {d, fourcc("uid "), kGlobal, R, 8, std::string(first ? "zelkorOutput2ch_UID" : "zelkorOutput2ch_2_UID")},
            {d, fourcc("muid"), kGlobal, R, 8, std::string("zelkorOutput2ch_ModelUID")},
            {d, fourcc("tran"), kGlobal, R, 4, fourcc("virt")},
            {d, fourcc("akin"), kGlobal, R, 4, Ids{d}},
            {d, fourcc("clkd"), kGlobal, R, 4, 0u},
            {d, fourcc("livn"), kGlobal, R, 4, 1u},
            {d, fourcc("goin"), kGlobal, R, 4, 0u},
            {d, fourcc("dflt"), kInput, R, 4, 1u},
            {d, fourcc("dflt"), kOutput, R, 4, 1u},
            {d, fourcc("sflt"), kInput, R, 4, 1u},
            {d, fourcc("sflt"), kOutput, R, 4, 1u},
            {d, fourcc("ltnc"), kInput, R, 4, 0u},
            {d, fourcc("ltnc"), kOutput, R, 4, 0u},
            {d, fourcc("saft"), kInput, R, 4, 0u},
            {d, fourcc("saft"), kOutput, R, 4, 0u},
            {d, fourcc("ring"), kGlobal, R, 4, 16384u},
            {d, fourcc("nsrt"), kGlobal, S, 8, 48000.0},
            {d, fourcc("nsr#"), kGlobal, R, 208, NoValue{}},
            {d, fourcc("icon"), kGlobal, R, 8, NoValue{}},
            {d, fourcc("hidn"), kGlobal, R, 4, first ? 0u : 1u},
            {d, fourcc("dch2"), kInput, R, 8, NoValue{}},
            {d, fourcc("dch2"), kOutput, R, 8, NoValue{}},
            {d, fourcc("srnd"), kInput, R, 52, NoValue{}},
            {d, fourcc("srnd"), kOutput, R, 52, NoValue{}},
            {d, fourcc("ownd"), kGlobal, R, first ? 32u : 24u, first ? Ids{4, 5, 6, 7, 8, 9, 10, 11} : Ids{4, 5, 6, 7, 8, 9}},
            {d, fourcc("ownd"), kInput, R, 12, Ids{4, 5, 6}},
            {d, fourcc("ownd"), kOutput, R, first ? 16u : 12u, first ? Ids{7, 8, 9, 10} : Ids{7, 8, 9}},
            {d, fourcc("stm#"), kGlobal, R, 8, Ids{4, 7}},
            {d, fourcc("stm#"), kInput, R, 4, Ids{4}},
            {d, fourcc("stm#"), kOutput, R, 4, Ids{7}},
            {d, fourcc("ctrl"), kGlobal, R, first ? 20u : 16u, first ? Ids{5, 6, 8, 9, 11} : Ids{5, 6, 8, 9}},
            {d, fourcc("ctrl"), kInput, R, 8, Ids{5, 6}},
            {d, fourcc("ctrl"), kOutput, R, 8, Ids{8, 9}},
        };
        rows.insert(rows.end(), device.begin(), device.end());
    }
    for (AudioObjectID s : {4u, 7u}) {
        // Stream 4 is the input side and 7 the output side. Both devices list the same two
        // streams.
        const bool input = s == 4;
        // The last two sizes are 13 ranged formats of 56 bytes each, a 40-byte format plus a
        // 16-byte rate range, which makes 728.
        const std::vector<Row> stream = {
            {s, fourcc("bcls"), kGlobal, R, 4, kAobj},
            {s, fourcc("clas"), kGlobal, R, 4, fourcc("astr")},
            {s, fourcc("stdv"), kGlobal, R, 4, 3u},
            {s, fourcc("ownd"), kGlobal, R, 0, Ids{}},
            {s, fourcc("sact"), kGlobal, S, 4, 1u},
            {s, fourcc("sdir"), kGlobal, R, 4, input ? 1u : 0u},
            {s, fourcc("term"), kGlobal, R, 4, input ? fourcc("micr") : fourcc("spkr")},
            {s, fourcc("schn"), kGlobal, R, 4, 1u},
            {s, fourcc("ltnc"), kGlobal, R, 4, 0u},
            {s, fourcc("pft "), kGlobal, S, 40, NoValue{}},
            {s, fourcc("sfmt"), kGlobal, S, 40, NoValue{}},
            {s, fourcc("pfta"), kGlobal, R, 728, NoValue{}},
            {s, fourcc("sfma"), kGlobal, R, 728, NoValue{}},
        };
        rows.insert(rows.end(), stream.begin(), stream.end());
    }
    for (AudioObjectID v : {5u, 8u}) {
        // Full scale, 1.0, goes with 0 dB, the upper end of the range that StructuredValues
        // checks. 'lcsd' and 'lcds' convert the number the caller puts in the buffer, so they have
        // no fixed value to list.
        const std::vector<Row> volume = {
            {v, fourcc("bcls"), kGlobal, R, 4, fourcc("levl")},
            {v, fourcc("clas"), kGlobal, R, 4, fourcc("vlme")},
            {v, fourcc("stdv"), kGlobal, R, 4, 3u},
            {v, fourcc("ownd"), kGlobal, R, 0, Ids{}},
            {v, fourcc("cscp"), kGlobal, R, 4, v == 5 ? fourcc("inpt") : fourcc("outp")},
            {v, fourcc("celm"), kGlobal, R, 4, 0u},
            {v, fourcc("lcsv"), kGlobal, S, 4, 1.0f},
            {v, fourcc("lcdv"), kGlobal, S, 4, 0.0f},
            {v, fourcc("lcdr"), kGlobal, R, 16, NoValue{}},
            {v, fourcc("lcsd"), kGlobal, R, 4, NoValue{}},
            {v, fourcc("lcds"), kGlobal, R, 4, NoValue{}},
        };
        rows.insert(rows.end(), volume.begin(), volume.end());
    }
    for (AudioObjectID m : {6u, 9u}) {
        // Object 6 belongs to the input side and 9 to the output side, and both start unmuted.
        const std::vector<Row> mute = {
            {m, fourcc("bcls"), kGlobal, R, 4, fourcc("togl")},
            {m, fourcc("clas"), kGlobal, R, 4, fourcc("mute")},
            {m, fourcc("stdv"), kGlobal, R, 4, 3u},
            {m, fourcc("ownd"), kGlobal, R, 0, Ids{}},
            {m, fourcc("cscp"), kGlobal, R, 4, m == 6 ? fourcc("inpt") : fourcc("outp")},
            {m, fourcc("celm"), kGlobal, R, 4, 0u},
            {m, fourcc("bcvl"), kGlobal, S, 4, 0u},
        };
        rows.insert(rows.end(), mute.begin(), mute.end());
    }
    return rows;
}

// These selectors look something up by the qualifier passed with the read. The golden test passes
// none, so it checks their presence, settability and size but doesn't read them.
bool needsQualifier(UInt32 selector)
{
    return selector == fourcc("uidb") || selector == fourcc("uidd") || selector == fourcc("scin");
}
// Device properties that exist in the input and output scopes but not in the global one. Only the
// selector is looked at, so the global 'ltnc' rows of the streams skip the extra scope check too.
bool inputOutputOnly(UInt32 selector)
{
    for (const char* s : {"dflt", "sflt", "ltnc", "saft", "dch2", "srnd"}) {
        if (selector == QM_4CC(s[0], s[1], s[2], s[3]))
            return true;
    }
    return false;
}
// Goes by the expected value, not by the size: arrays with NoValue, such as 'nsr#', don't count as
// lists here.
bool isList(const Row& row)
{
    return std::holds_alternative<Ids>(row.value);
}

using ConformanceTest = DriverTest;

// Each row goes through the same steps a host would take: presence, settability, size, then the
// value. Most checks are non-fatal, so one run can report several differing rows, and the trace
// names the row concerned.
TEST_F(ConformanceTest, EveryPropertyAnswersItsGoldenPresenceSettabilitySizeAndValue)
{
    DriverHost& h = *host_;
    for (const Row& row : goldenRows()) {
        const AudioObjectPropertyAddress a{row.selector, row.scope, 0};
        SCOPED_TRACE("object " + std::to_string(row.object) + " '" + fourccText(row.selector) + "' scope '" +
                     fourccText(row.scope) + "'");
        EXPECT_TRUE(h.fn().HasProperty(h.driver(), row.object, 0, &a));
        // Single values are listed once but must be present in all three scopes. Lists are left
        // out because their contents depend on the scope, and the table has a row for each scope
        // where that matters.
        if (!inputOutputOnly(row.selector) && !isList(row)) {
            for (AudioObjectPropertyScope other : {kGlobal, kInput, kOutput}) {
                const AudioObjectPropertyAddress o{row.selector, other, 0};
                EXPECT_TRUE(h.fn().HasProperty(h.driver(), row.object, 0, &o)) << "scope " << fourccText(other);
            }
        }
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // its result fails the comparison.
        Boolean settable = !row.settable;
        EXPECT_EQ(h.fn().IsPropertySettable(h.driver(), row.object, 0, &a, &settable), 0);
        EXPECT_EQ(settable, row.settable);
        // No row has this size, so an output left untouched shows up.
        UInt32 size = 12345;
        EXPECT_EQ(h.fn().GetPropertyDataSize(h.driver(), row.object, 0, &a, 0, nullptr, &size), 0);
        EXPECT_EQ(size, row.size);
        if (needsQualifier(row.selector))
            continue;

        // Read with room to spare: exactly the value's bytes are written.
        std::vector<unsigned char> buf(row.size + 16, 0xA5);
        UInt32 written = 0;
        // Fatal, because everything below interprets the buffer.
        ASSERT_EQ(h.getData(row.object, row.selector, row.scope, static_cast<UInt32>(buf.size()), buf.data(), &written), 0);
        EXPECT_EQ(written, row.size);
        for (size_t i = row.size; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xA5) << "written past the value at byte " << i;

        // The buffer is plain bytes, so values are copied out with memcpy instead of being read
        // through a cast pointer. A row with NoValue matches none of the typed branches and
        // reaches the last one.
        if (auto* u = std::get_if<UInt32>(&row.value)) {
            UInt32 v;
            std::memcpy(&v, buf.data(), 4);
            EXPECT_EQ(v, *u);
        } else if (auto* f = std::get_if<Float32>(&row.value)) {
            Float32 v;
            std::memcpy(&v, buf.data(), 4);
            // Float32 values may differ by a few units in the last place, while Float64 values
            // must match exactly.
            EXPECT_FLOAT_EQ(v, *f);
        } else if (auto* d = std::get_if<Float64>(&row.value)) {
            Float64 v;
            std::memcpy(&v, buf.data(), 8);
            EXPECT_EQ(v, *d);
        } else if (auto* ids = std::get_if<Ids>(&row.value)) {
            Ids v(written / 4);
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (written > 0)
                std::memcpy(v.data(), buf.data(), written);
            EXPECT_EQ(v, *ids);
        } else if (auto* text = std::get_if<std::string>(&row.value)) {
            // The bytes hold a reference that now belongs to the caller, hence the release at the
            // end of the branch. Its validity is checked first, since asking a dead object for its
            // type would crash the test.
            CFStringRef s;
            std::memcpy(&s, buf.data(), sizeof s);
            ASSERT_TRUE(qm_CFIsValidObject(s));
            EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
            EXPECT_EQ(std::string(CFStringGetCStringPtr(s, kCFStringEncodingUTF8)), *text);
            CFRelease(s);
        } else if (row.size == 8 && (row.selector == fourcc("snum") || row.selector == fourcc("fwvn") ||
                                     row.selector == fourcc("icon"))) {
            // These three have no fixed value, but they too hand over an object that must be
            // released. The size alone can't tell them apart: 'dch2' is also 8 bytes with NoValue,
            // yet holds two channel numbers and no reference.
            CFTypeRef o;
            std::memcpy(&o, buf.data(), sizeof o);
            ASSERT_TRUE(qm_CFIsValidObject(o));
            CFRelease(o);
        }
    }
}

// Asks each object for every selector that the table gives only to others. 'lmod', for example,
// belongs to object 2 and must be unknown to the other eleven.
TEST_F(ConformanceTest, EverySelectorOutsideTheTableIsAbsent)
{
    DriverHost& h = *host_;
    const auto rows = goldenRows();
    std::set<UInt32> universe;
    for (const Row& r : rows)
        universe.insert(r.selector);
    // Selectors that no row uses, so that each object is also asked for something the driver
    // doesn't have anywhere.
    for (const char* extra : {"fsiz", "dIn ", "dOut", "acom", "slay", "zzzz", "    "})
        universe.insert(QM_4CC(extra[0], extra[1], extra[2], extra[3]));

    // The object IDs run from 1 to 12 without a gap, so this loop reaches all of them.
    for (AudioObjectID object = 1; object <= 12; ++object) {
        for (UInt32 selector : universe) {
            // The scope is ignored on purpose: a selector the object has in any scope is skipped
            // in all three. The global absence of the input and output properties is covered by
            // the next test.
            const bool known = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
                return r.object == object && r.selector == selector;
            });
            if (known)
                continue;
            SCOPED_TRACE("object " + std::to_string(object) + " '" + fourccText(selector) + "'");
            for (AudioObjectPropertyScope scope : {kGlobal, kInput, kOutput}) {
                const AudioObjectPropertyAddress a{selector, scope, 0};
                EXPECT_FALSE(h.fn().HasProperty(h.driver(), object, 0, &a));
                Boolean settable;
                EXPECT_EQ(h.fn().IsPropertySettable(h.driver(), object, 0, &a, &settable), kAudioHardwareUnknownPropertyError);
                UInt32 size;
                EXPECT_EQ(h.fn().GetPropertyDataSize(h.driver(), object, 0, &a, 0, nullptr, &size),
                          kAudioHardwareUnknownPropertyError);
                // Four bytes are offered for reading and writing whatever the selector is. The
                // unknown selector must be reported, not a size that doesn't fit.
                UInt32 value = 0;
                EXPECT_EQ(h.getData(object, selector, scope, sizeof value, &value, &size), kAudioHardwareUnknownPropertyError);
                // The write is made without the loop's scope, so each round repeats the same
                // request.
                EXPECT_EQ(h.set(object, selector, value), kAudioHardwareUnknownPropertyError);
            }
        }
    }
}

// Presence and reading follow different rules here: HasProperty denies these selectors in the
// global scope, yet a read in that scope succeeds. Making the two agree in the driver would break
// this test.
TEST_F(ConformanceTest, InputOutputOnlyDevicePropertiesAreAbsentGloballyButStillReadable)
{
    DriverHost& h = *host_;
    for (AudioObjectID device : {3u, 12u}) {
        for (const char* s : {"dflt", "sflt", "ltnc", "saft", "dch2", "srnd"}) {
            const UInt32 selector = QM_4CC(s[0], s[1], s[2], s[3]);
            const AudioObjectPropertyAddress a{selector, kGlobal, 0};
            EXPECT_FALSE(h.fn().HasProperty(h.driver(), device, 0, &a)) << s;
            // Large enough for the biggest of the six, the 52-byte channel layout.
            unsigned char buf[64];
            UInt32 written = 0;
            EXPECT_EQ(h.getData(device, selector, kGlobal, sizeof buf, buf, &written), 0) << s;
        }
    }
}

// Checks the contents of the rows marked NoValue whose structures are fixed. Their sizes are in
// the golden table, so a change to a structure or to the number of rates has to be made in both
// places.
TEST_F(ConformanceTest, StructuredValues)
{
    DriverHost& h = *host_;
    // The driver must report the rates in this order, because the loops below compare by index.
    // The arrays of 13 that follow depend on the length of this list.
    const Float64 rates[] = {8000, 16000, 24000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};

    AudioValueRange ranges[13];
    UInt32 written = 0;
    ASSERT_EQ(h.getData(3, fourcc("nsr#"), kGlobal, sizeof ranges, ranges, &written), 0);
    for (int i = 0; i < 13; ++i) {
        // Each range is a single rate, so both ends are equal; the driver offers no continuous
        // range.
        EXPECT_EQ(ranges[i].mMinimum, rates[i]);
        EXPECT_EQ(ranges[i].mMaximum, rates[i]);
    }

    for (AudioObjectID stream : {4u, 7u}) {
        for (const char* sel : {"pft ", "sfmt"}) {
            // The format fields depend on one another: 2 channels of 32 bits make 8 bytes per
            // frame, and with one frame per packet also 8 bytes per packet.
            const auto f = h.get<AudioStreamBasicDescription>(stream, QM_4CC(sel[0], sel[1], sel[2], sel[3]));
            EXPECT_EQ(f.mSampleRate, 48000);
            EXPECT_EQ(f.mFormatID, fourcc("lpcm"));
            EXPECT_EQ(f.mFormatFlags, 9u);
            EXPECT_EQ(f.mBytesPerPacket, 8u);
            EXPECT_EQ(f.mFramesPerPacket, 1u);
            EXPECT_EQ(f.mBytesPerFrame, 8u);
            EXPECT_EQ(f.mChannelsPerFrame, 2u);
            EXPECT_EQ(f.mBitsPerChannel, 32u);
        }
        for (const char* sel : {"pfta", "sfma"}) {
            AudioStreamRangedDescription formats[13];
            // The array is exactly 13 * 56 = 728 bytes, so the whole list fits with nothing to
            // spare.
            ASSERT_EQ(h.getData(stream, QM_4CC(sel[0], sel[1], sel[2], sel[3]), kGlobal, sizeof formats, formats, &written), 0);
            EXPECT_EQ(written, 728u);
            for (int i = 0; i < 13; ++i) {
                EXPECT_EQ(formats[i].mFormat.mSampleRate, rates[i]);
                EXPECT_EQ(formats[i].mFormat.mChannelsPerFrame, 2u);
                EXPECT_EQ(formats[i].mFormat.mFormatFlags, 9u);
                EXPECT_EQ(formats[i].mSampleRateRange.mMinimum, rates[i]);
                EXPECT_EQ(formats[i].mSampleRateRange.mMaximum, rates[i]);
            }
        }
    }

    UInt32 channels[2] = {};
    ASSERT_EQ(h.getData(3, fourcc("dch2"), kOutput, sizeof channels, channels, &written), 0);
    EXPECT_EQ(channels[0], 1u);
    EXPECT_EQ(channels[1], 2u);

    // AudioChannelLayout declares room for one description only, while this answer carries two: 12
    // + 2 * 20 = 52 bytes. That is why it is read into raw bytes, aligned so that the cast below
    // is valid.
    alignas(AudioChannelLayout) unsigned char layoutBytes[52];
    ASSERT_EQ(h.getData(12, fourcc("srnd"), kInput, sizeof layoutBytes, layoutBytes, &written), 0);
    const auto* layout = reinterpret_cast<const AudioChannelLayout*>(layoutBytes);
    EXPECT_EQ(layout->mChannelLayoutTag, 0u);
    EXPECT_EQ(layout->mChannelBitmap, 0u);
    ASSERT_EQ(layout->mNumberChannelDescriptions, 2u);
    // The descriptions start right after the three 4-byte header fields. The count was asserted to
    // be 2 above, which keeps d[1] within the 52 bytes.
    const auto* d = reinterpret_cast<const AudioChannelDescription*>(layoutBytes + 12);
    EXPECT_EQ(d[0].mChannelLabel, 1u);
    EXPECT_EQ(d[1].mChannelLabel, 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d[i].mChannelFlags, 0u);
        EXPECT_EQ(d[i].mCoordinates[0], 0.0f);
        EXPECT_EQ(d[i].mCoordinates[2], 0.0f);
    }

    AudioValueRange dbRange;
    ASSERT_EQ(h.getData(8, fourcc("lcdr"), kGlobal, sizeof dbRange, &dbRange, &written), 0);
    EXPECT_EQ(dbRange.mMinimum, -64.0);
    EXPECT_EQ(dbRange.mMaximum, 0.0);

    const std::string serial = h.getString(2, fourcc("snum"));
    // Fatal, so that a text of the wrong length isn't compared position by position.
    ASSERT_EQ(serial.size(), 36u);
    for (size_t i = 0; i < serial.size(); ++i) {
        // The text has the shape of a UUID, groups of 8, 4, 4, 4 and 12 characters, which puts the
        // dashes at 8, 13, 18 and 23. isxdigit() also accepts capitals, so these are ruled out
        // separately.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(serial[i], '-');
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(serial[i])) && !std::isupper(serial[i])) << serial;
    }
}

TEST_F(ConformanceTest, BundleValuesComeFromTheLoadedBundle)
{
    DriverHost& h = *host_;
    // Finds the bundle the fixture has loaded. Neither the bundle nor the version string read from
    // it is owned here, so neither is released, unlike the path and the icon URL below.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("audio.zelkor.OutputVoidwell"));
    ASSERT_NE(bundle, nullptr);
    auto version = static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleShortVersionString")));
    EXPECT_EQ(h.getString(2, fourcc("fwvn")), CFStringGetCStringPtr(version, kCFStringEncodingUTF8));

    CFURLRef icon = nullptr;
    UInt32 written = 0;
    // The read hands over a reference to the URL, which the test releases at the end.
    ASSERT_EQ(h.getData(3, fourcc("icon"), kGlobal, sizeof icon, &icon, &written), 0);
    ASSERT_EQ(CFGetTypeID(icon), CFURLGetTypeID());
    CFStringRef path = CFURLCopyFileSystemPath(icon, kCFURLPOSIXPathStyle);
    EXPECT_EQ(std::string(CFStringGetCStringPtr(path, kCFStringEncodingUTF8)),
              bundlePath("zelkorOutput") + "/Contents/Resources/zelkor.icns");
    CFRelease(path);
    CFRelease(icon);
}

// A copy of the output build's bundle in a folder of its own, with the given info and resources.
std::filesystem::path bareBundle(const std::string& info, bool withIcon)
{
    namespace fs = std::filesystem;
    // The process ID keeps test processes that run side by side out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("qm_driver_bare_" + std::to_string(::getpid())) / "zelkorOutput.driver";
    // Clears whatever an interrupted run left behind, since copy_file fails when its target
    // exists.
    fs::remove_all(dir);
    fs::create_directories(dir / "Contents/Linux");
    fs::copy_file(bundlePath("zelkorOutput") + "/Contents/Linux/zelkorOutput.so", dir / "Contents/Linux/zelkorOutput.so");
    if (withIcon) {
        fs::create_directories(dir / "Contents/Resources");
        fs::copy_file(bundlePath("zelkorOutput") + "/Contents/Resources/zelkor.icns", dir / "Contents/Resources/zelkor.icns");
    }
    // The info text is pasted in as raw JSON members, so it has to end with a comma. The factory
    // ID appears under both the factories and the types and has to be the same in both. The stream
    // is a temporary that closes at the end of the statement, so the file is complete on return.
    std::ofstream(dir / "Contents/Info.json")
        << "{" << info << R"("CFBundleExecutable":"zelkorOutput",)"
        << R"("CFPlugInFactories":{"0A3B589B-EBA6-4035-89D1-E5505B271B81":"zelkorOutput_Create"},)"
        << R"("CFPlugInTypes":{"443ABAB8-E7B3-491A-B985-BEB9187030DB":["0A3B589B-EBA6-4035-89D1-E5505B271B81"]}})";
    return dir;
}

TEST_F(ConformanceTest, WithoutItsBundleOrTheBundlesIconAndVersionIconAndFirmwareVersionAreWhat)
{
    // Each host installs its own queue as the global one when it loads and clears it when it
    // unloads. The fixture's host has to go before another one is loaded.
    host_.reset();
    struct Case {
        const char* info;
        bool icon;
    } cases[] = {
        {R"("CFBundleIdentifier":"audio.zelkor.Elsewhere","CFBundleShortVersionString":"1",)", true}, // not found
        {R"("CFBundleIdentifier":"audio.zelkor.OutputVoidwell",)", false},                              // no icon, no version
        {R"("CFBundleIdentifier":"audio.zelkor.OutputVoidwell","CFBundleShortVersionString":7,)", false}, // not a text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const auto dir = bareBundle(c.info, c.icon);
        {
            // The inner block unloads the driver before its folder is deleted.
            DriverHost h("zelkorOutput", true, dir.string());
            // A marker that no object can have as its address. A failing read must leave it as it
            // is, so that a caller never takes leftovers for a reference.
            void* value = reinterpret_cast<void*>(0x1);
            UInt32 written = 0;
            EXPECT_EQ(h.getData(3, fourcc("icon"), kGlobal, 8, &value, &written), kAudioHardwareUnspecifiedError);
            EXPECT_EQ(h.getData(2, fourcc("fwvn"), kGlobal, 8, &value, &written), kAudioHardwareUnspecifiedError);
            EXPECT_EQ(value, reinterpret_cast<void*>(0x1));
        }
        // Removes the folder named after the process as well as the bundle inside it.
        std::filesystem::remove_all(dir.parent_path());
    }
}

} // namespace
} // namespace qmtest
