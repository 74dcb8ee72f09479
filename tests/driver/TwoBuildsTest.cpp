// The two builds of the driver: loaded side by side they share no state, and apart from their
// texts they answer every property alike.

#include "DriverHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qmtest {
namespace {

// Loads the output and input builds in one process and puts the same questions to both. The first
// test walks objects, selectors and scopes through ask, which turns a reply into an Answer with
// the build's name evened out, so that equality means equal behaviour. The second changes settings
// and plays audio in one build, then checks that the other still shows its defaults and reads
// silence.
constexpr const char* kSelectors[] = {
    "bcls", "clas", "stdv", "lmak", "ownd", "box#", "dev#", "uidb", "uidd", "rsrc", "lnam", "lmod", "iden", "snum",
    "fwvn", "buid", "tran", "bhau", "bhvi", "bhmi", "bpro", "bxon", "bxof", "bdv#", "uid ", "muid", "akin", "clkd",
    "livn", "goin", "dflt", "sflt", "ltnc", "saft", "ring", "nsrt", "nsr#", "icon", "hidn", "dch2", "srnd", "stm#",
    "ctrl", "sact", "sdir", "term", "schn", "pft ", "sfmt", "pfta", "sfma", "cscp", "celm", "lcsv", "lcdv", "lcdr",
    "lcsd", "lcds", "bcvl", "spcv", "scci", "scai", "scin", "zzzz",
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// One answer, with the texts of the input build put back to the output build's.
struct Answer {
    OSStatus status = 0;
    UInt32 size = 0;
    std::vector<unsigned char> bytes;
    std::string object; // the text of a CF value, if the answer is one
    bool operator==(const Answer&) const = default;
};

Answer ask(const DriverHost& h, AudioObjectID object, UInt32 selector, AudioObjectPropertyScope scope)
{
    const bool input = h.name() == "zelkorInput";
    // Each build knows its own device UID, so the lookup must be asked with the matching one to
    // get comparable answers.
    CFStringRef uid = input ? CFSTR("zelkorInput2ch_2_UID") : CFSTR("zelkorOutput2ch_2_UID");
    const UInt32 item = 1;
    const void* qualifier = nullptr;
    UInt32 qualifierSize = 0;
    if (selector == fourcc("uidb") || selector == fourcc("uidd")) {
        qualifier = &uid;
        qualifierSize = sizeof uid;
    } else if (selector == fourcc("scin")) {
        qualifier = &item;
        qualifierSize = sizeof item;
    }
    Answer a;
    std::vector<unsigned char> buf(1024, 0xEE);
    a.status = h.getData(object, selector, scope, static_cast<UInt32>(buf.size()), buf.data(), &a.size, qualifierSize, qualifier);
    if (a.status != 0)
        return a;
    CFTypeRef value = nullptr;
    if (a.size == sizeof value)
        std::memcpy(&value, buf.data(), sizeof value);
    // Size alone does not identify a reference: a list of two object IDs also fills 8 bytes. A
    // real object is compared by its description, because its address differs between builds, and
    // released here, since the live count is checked at the end.
    if (value && qm_CFIsValidObject(value)) {
        CFStringRef text = CFCopyDescription(value);
        a.object = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
        CFRelease(text);
        CFRelease(value);
        if (input)
            a.object = replaceAll(a.object, "zelkorInput", "zelkorOutput");
    } else {
        a.bytes.assign(buf.begin(), buf.begin() + a.size);
    }
    return a;
}

TEST(TwoBuildsTest, AnswerAlikeOnceTheirTextsAreSwapped)
{
    const CFIndex baseline = qm_CFLiveObjectCount();
    {
        DriverHost output("zelkorOutput");
        DriverHost input("zelkorInput");
        // Names are checked before the comparison because ask would hide a mistake: an input build
        // answering with the output build's texts would compare equal.
        EXPECT_EQ(input.getString(3, fourcc("lnam")), "zelkorInput 2ch");
        EXPECT_EQ(input.getString(12, fourcc("uid ")), "zelkorInput2ch_2_UID");
        EXPECT_EQ(input.getString(2, fourcc("lnam")), "zelkorInput Box");
        int compared = 0;
        for (AudioObjectID object = 1; object <= 12; ++object) {
            for (const char* s : kSelectors) {
                const UInt32 selector = QM_4CC(s[0], s[1], s[2], s[3]);
                for (AudioObjectPropertyScope scope : {kGlobal, kInput, kOutput}) {
                    const Answer a = ask(output, object, selector, scope);
                    const Answer b = ask(input, object, selector, scope);
                    EXPECT_EQ(a, b) << object << " '" << s << "' " << fourccText(scope) << ": " << a.object << " / "
                                    << b.object;
                    compared += a.status == 0;
                }
            }
        }
        // Two builds that refused everything would also agree. Of the 12 * 64 * 3 = 2304
        // questions, more than 300 must succeed.
        EXPECT_GT(compared, 300);
    }
    EXPECT_EQ(qm_CFLiveObjectCount(), baseline);
}

TEST(TwoBuildsTest, ShareNoState)
{
    DriverHost output("zelkorOutput");
    DriverHost input("zelkorInput");
    ASSERT_EQ(output.set(8, fourcc("lcdv"), -20.0f), 0);
    ASSERT_EQ(output.set(6, fourcc("bcvl"), UInt32{1}), 0);
    ASSERT_EQ(output.set(2, fourcc("bxon"), UInt32{0}), 0);
    EXPECT_EQ(input.get<Float32>(8, fourcc("lcdv")), 0.0f);
    EXPECT_EQ(input.get<UInt32>(9, fourcc("bcvl")), 0u);
    EXPECT_EQ(input.getList(1, fourcc("dev#")), (std::vector<UInt32>{3, 12}));
    EXPECT_EQ(input.storedText("box acquired"), "") << "each bundle has its own storage";

    ASSERT_EQ(output.fn().StartIO(output.driver(), 3, 0), 0);
    EXPECT_EQ(input.get<UInt32>(3, fourcc("goin")), 0u);
    // Output was muted above; it is unmuted so that the frames written are not silenced by mute,
    // which would make the silence check on the input build meaningless.
    ASSERT_EQ(output.set(6, fourcc("bcvl"), UInt32{0}), 0);
    std::vector<Float32> frames(2 * 64, 0.25f);
    AudioServerPlugInIOCycleInfo cycle{};
    ASSERT_EQ(output.fn().DoIOOperation(output.driver(), 3, 7, 0, QM_4CC('r', 'i', 't', 'e'), 64, &cycle, frames.data(), nullptr), 0);
    ASSERT_EQ(input.fn().StartIO(input.driver(), 3, 0), 0);
    // The 9.0 filler shows that the read really wrote zeros. Both operations use the same zeroed
    // cycle, so they address the same position in time.
    std::vector<Float32> got(2 * 64, 9.0f);
    ASSERT_EQ(input.fn().DoIOOperation(input.driver(), 3, 4, 0, QM_4CC('r', 'e', 'a', 'd'), 64, &cycle, got.data(), nullptr), 0);
    EXPECT_EQ(got, std::vector<Float32>(2 * 64, 0.0f)) << "the other build's ring leaked through";
    EXPECT_EQ(input.fn().StopIO(input.driver(), 3, 0), 0);
    EXPECT_EQ(output.fn().StopIO(output.driver(), 3, 0), 0);
}

} // namespace
} // namespace qmtest
