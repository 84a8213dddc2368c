/*
 * Checks that image files, bitmaps in memory, streams and image records become texture records
 * with the right size, flags and bottom-up RGBA pixels. A typical test writes a fixture into a
 * fresh directory, loads it, has ImageMagick decode the same file into a top-down reference, and
 * compares the two through ExpectPicture. Where a tool cannot supply the reference, the input
 * bytes and the expected pixels are spelled out by hand. The robustness tests patch or cut the
 * bytes and expect null, or at least a record whose size agrees with itself. ImageMagick must be
 * available, since it also makes the JPEG inputs.
 */
#include "Source/QOVgr/XgrImageLoad.h"

#include "Source/QOVgr/XgrImageDecodeImpl.h"

#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"
#include "tests/Source/QOVgr/GrTestSupport.h"
#include "tests/Source/QOVgr/ImageFixtures.h"
#include "tests/support/GuardedBytes.h"
#include "tests/support/XRemoteTestProvider.h"

#include "tests/support/XEmfTestWriter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using namespace Testing;

// Leaves the filter, wrap and colour key options at the loader's defaults. The result may be
// empty, and tests of refused files compare it with nullptr.
XTexturePtr Load(const std::string& path, bool bMipmap = false)
{
    return XTexturePtr(XgrLoadTexture(XString(path.c_str()), bMipmap));
}

/// The record (bottom-up RGBA) against a top-down reference: exact within
/// `tol`; alpha compared when bAlpha, else it must be 255.
void ExpectPicture(const tagXTexture* t, const tagRgba& ref, bool bAlpha, int tol = 0)
{
    // A failed ASSERT leaves this helper but not the calling test. The null check must come first
    // because the lines below read through t.
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->m_nWidth, ref.w);
    ASSERT_EQ(t->m_nHeight, ref.h);
    ASSERT_EQ(t->m_nFormat, kTextureRGBA);
    // Four bytes per pixel with no row padding. The index arithmetic in the loop relies on this
    // and on the two size checks above to stay inside both buffers.
    ASSERT_EQ(t->m_nByteSize, ref.w * ref.h * 4);
    EXPECT_EQ(t->m_dwTexture, kNoTextureName);
    EXPECT_FALSE(t->m_bUploaded);
    // Stops after five bad pixels, so a wholly wrong picture does not flood the log.
    int nBad = 0;
    for (int y = 0; y < ref.h && nBad < 5; ++y)
        for (int x = 0; x < ref.w && nBad < 5; ++x) {
            // Turns a top-down row number into a bottom-up one: with a height of 23, reference row
            // 0 is record row 22 and reference row 22 is record row 0.
            const BYTE* p = t->m_pPixels + (static_cast<size_t>(ref.h - 1 - y) * ref.w + x) * 4;
            const uint8_t* q = ref.at(x, y);
            for (int c = 0; c < 4; ++c) {
                // A format loaded without alpha must still fill the channel with 255, whatever
                // alpha the reference holds.
                const int want = (c == 3 && !bAlpha) ? 255 : q[c];
                if (std::abs(p[c] - want) > tol) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(p[c])
                                  << " instead of " << want;
                    ++nBad;
                    // Leaves the channel loop, so a pixel with several wrong channels counts once
                    // towards the limit of five.
                    break;
                }
            }
        }
}

// bFlatten shapes the reference and bAlpha shapes the comparison, so they are set separately: PNG
// keeps its alpha (false, true), while GIF and ICO are blended first and must come out opaque
// (true, false).
void ExpectLikeMagick(const std::string& path, bool bFlatten, bool bAlpha, int tol = 0)
{
    SCOPED_TRACE(path);
    tagRgba ref;
    // A failure of the reference decoder is reported as such, so that it is not mistaken for a
    // wrong picture from the loader.
    ASSERT_TRUE(MagickDecode(path, bFlatten, ref)) << "ImageMagick could not decode " << path;
    XTexturePtr t = Load(path);
    ExpectPicture(t.get(), ref, bAlpha, tol);
}

// A width of 37 exercises partial bytes and row padding: at 1 bit a row takes 4 bytes and 5 bits,
// and at 24 bits it takes 111 bytes, which a bitmap pads to 112.
constexpr int kW = 37;
// Differs from the width, so swapped sides fail the size checks.
constexpr int kH = 23;

// Each spec is written as a file of its own, and loader and ImageMagick decode that same file.
// Alpha is compared in every case, so the transparency entries of grey, RGB and palette pictures
// must reach the fourth channel.
TEST(XgrImageLoad, PngOfEveryColourTypeAndDepthEqualsImageMagick)
{
    struct Case {
        const char* label;
        tagPngSpec spec;
    };
    // After the colour type and bit depth, the third field adds transparency data and the fourth
    // turns on interlacing, as the labels show.
    const Case cases[] = {
        {"grey1", {PNG_COLOR_TYPE_GRAY, 1, false, false}},
        {"grey2", {PNG_COLOR_TYPE_GRAY, 2, false, false}},
        {"grey4", {PNG_COLOR_TYPE_GRAY, 4, false, false}},
        {"grey8", {PNG_COLOR_TYPE_GRAY, 8, false, false}},
        {"grey16", {PNG_COLOR_TYPE_GRAY, 16, false, false}},
        {"grey8-trns", {PNG_COLOR_TYPE_GRAY, 8, true, false}},
        {"grey2-trns", {PNG_COLOR_TYPE_GRAY, 2, true, false}},
        {"grey16-trns", {PNG_COLOR_TYPE_GRAY, 16, true, false}},
        {"greyalpha8", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false}},
        {"greyalpha16", {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false}},
        {"rgb8", {PNG_COLOR_TYPE_RGB, 8, false, false}},
        {"rgb16", {PNG_COLOR_TYPE_RGB, 16, false, false}},
        {"rgb8-trns", {PNG_COLOR_TYPE_RGB, 8, true, false}},
        {"rgb16-trns", {PNG_COLOR_TYPE_RGB, 16, true, false}},
        {"rgba8", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false}},
        {"rgba16", {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false}},
        {"pal1", {PNG_COLOR_TYPE_PALETTE, 1, false, false}},
        {"pal2", {PNG_COLOR_TYPE_PALETTE, 2, false, false}},
        {"pal4", {PNG_COLOR_TYPE_PALETTE, 4, false, false}},
        {"pal8", {PNG_COLOR_TYPE_PALETTE, 8, false, false}},
        {"pal4-trns", {PNG_COLOR_TYPE_PALETTE, 4, true, false}},
        {"pal8-trns", {PNG_COLOR_TYPE_PALETTE, 8, true, false}},
        {"rgba8-interlaced", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, true}},
        {"grey4-interlaced", {PNG_COLOR_TYPE_GRAY, 4, false, true}},
        {"pal8-trns-interlaced", {PNG_COLOR_TYPE_PALETTE, 8, true, true}},
        {"rgb16-interlaced", {PNG_COLOR_TYPE_RGB, 16, false, true}},
    };
    const std::string dir = FreshDir("png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label + ".png";
        ASSERT_TRUE(WritePng(path, kW, kH, c.spec));
        // 16-bit samples: png_set_scale_16 rounds, ImageMagick's 8-bit output truncates.
        ExpectLikeMagick(path, false, true, c.spec.bitDepth == 16 ? 1 : 0);
    }
}

// Covers the header, compression and row order variants of a bitmap. None of them carries alpha
// into the record: the fourth channel must be 255, even at 32 bits per pixel.
TEST(XgrImageLoad, BmpVariantsEqualImageMagick)
{
    struct Case {
        const char* label;
        tagBmpSpec spec;
    };
    // The fields are bit count, compression code (0 plain, 1 RLE8, 2 RLE4, 3 bit fields), 565
    // masks, top-down rows, OS/2 header and, where given, the length of the info header.
    const Case cases[] = {
        {"bmp1", {1, 0, false, false, false}},
        {"bmp4", {4, 0, false, false, false}},
        {"bmp8", {8, 0, false, false, false}},
        {"rle4", {4, 2, false, false, false}},
        {"rle8", {8, 1, false, false, false}},
        {"rgb555", {16, 0, false, false, false}},
        {"rgb565", {16, 3, true, false, false}},
        {"bitfields555", {16, 3, false, false, false}},
        {"bgr24", {24, 0, false, false, false}},
        {"bgrx32", {32, 0, false, false, false}},
        {"bitfields32", {32, 3, false, false, false}},
        {"topdown24", {24, 0, false, true, false}},
        {"topdown8", {8, 0, false, true, false}},
        {"os2-8", {8, 0, false, false, true}},
        {"os2-24", {24, 0, false, false, true}},
        // Info headers shorter than 40 bytes: the bit fields follow the header.
        {"fields565-info20", {16, 3, true, false, false, 20}},
        {"fields555-info24", {16, 3, false, false, false, 24}},
        {"fields32-info36", {32, 3, false, false, false, 36}},
    };
    const std::string dir = FreshDir("bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label + ".bmp";
        ASSERT_TRUE(WriteFile(path, MakeBmp(kW, kH, c.spec)));
        // Files with the usual 40-byte header are compared directly; the shorter ones need the
        // detour below.
        if (c.spec.nInfoBytes == 40) {
            ExpectLikeMagick(path, false, false);
            continue;
        }
        // ImageMagick reads no such header: the reference is the same rows
        // behind a whole info header.
        tagBmpSpec whole = c.spec;
        // Nothing but the header length changes between the two files, so a difference in the
        // pixels points at how the loader finds the masks and rows behind a short header.
        whole.nInfoBytes = 40;
        const std::string refPath = dir + "/" + c.label + "-ref.bmp";
        ASSERT_TRUE(WriteFile(refPath, MakeBmp(kW, kH, whole)));
        tagRgba ref;
        ASSERT_TRUE(MagickDecode(refPath, false, ref));
        // The temporary texture lives until the end of this statement, so the raw pointer stays
        // valid throughout the comparison.
        ExpectPicture(Load(path).get(), ref, false);
    }
}

// A bit-field bitmap whose info header is shorter than 40 bytes once read
// its masks at byte 40 of the header: from the wrong place, and up to 23
// bytes past the end of the input.
TEST(XgrImageLoadRobustness, BitFieldsAfterAShortHeaderAreReadInsideTheInput)
{
    // With a length of 39 the masks start at an odd offset, so they cannot be read as aligned
    // 32-bit values.
    for (const int nInfo : {20, 24, 36, 39}) {
        SCOPED_TRACE(nInfo);
        // File header, info header, masks: nothing more.
        std::vector<uint8_t> bmp = MakeBmp(2, 2, tagBmpSpec{16, 3, true, false, false, nInfo});
        // Cuts the file right behind the third mask. For a 20-byte header that leaves 14 + 20 + 12
        // = 46 bytes, whereas masks looked up at a fixed offset of 40 in the header would reach to
        // byte 66.
        bmp.resize(14 + static_cast<size_t>(nInfo) + 12);
        // Shrinking a vector keeps its allocation, so a read past the end of bmp itself could go
        // unnoticed. The decoders are therefore given the bytes held by GuardedBytes.
        const QovTest::GuardedBytes file(bmp);
        ImageDecode::tagPicture pic;
        EXPECT_FALSE(ImageDecode::DecodeBmp(file.data(), file.size(), pic)) << "no rows";
        // The DIB and icon paths: the header and masks alone.
        const std::vector<uint8_t> dibBytes(bmp.begin() + 14, bmp.end());
        const QovTest::GuardedBytes dib(dibBytes);
        EXPECT_FALSE(ImageDecode::DecodeDib(dib.data(), dib.size(), nullptr, 0, pic));
        // An icon directory of 6 bytes (type 1, one entry) and the first 8 bytes of its entry: 2 x
        // 2 pixels, 1 plane, 16 bits.
        std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 16, 0};
        // Completes the 16-byte entry with the data size and the data offset, low byte first. The
        // offset is 22 because the image follows directly on the 6 + 16 bytes of directory.
        for (const uint32_t v : {uint32_t(dibBytes.size()), uint32_t(22)})
            for (int i = 0; i < 4; ++i)
                ico.push_back(static_cast<uint8_t>(v >> (8 * i)));
        ico.insert(ico.end(), dibBytes.begin(), dibBytes.end());
        const QovTest::GuardedBytes icon(ico);
        EXPECT_FALSE(ImageDecode::DecodeIco(icon.data(), icon.size(), pic));
    }
}

// The same spec is built twice, as a file for ImageMagick and as a header with separate bits for
// the loader, and both must give the same picture.
TEST(XgrImageLoad, DibCopyEqualsTheBitmapFileAtFullSize)
{
    // Covers both RLE forms as well as plain rows. The null checks at the end of the test use
    // entry 4, the 24-bit one, so its place in the list matters.
    const tagBmpSpec specs[] = {{1, 0, false, false, false}, {4, 2, false, false, false}, {8, 1, false, false, false},
                                {16, 3, true, false, false}, {24, 0, false, false, false}, {32, 0, false, false, false}};
    const std::string dir = FreshDir("dib");
    for (const tagBmpSpec& s : specs) {
        // Packs bit count and compression into one number for the failure trace: RLE4 shows as 42,
        // 16-bit fields as 163.
        SCOPED_TRACE(s.bits * 10 + s.compression);
        const std::string path = dir + "/d.bmp";
        // The width of 300 gives the mipmap flag something to change: a bitmap file loaded with
        // mipmaps would be scaled to 256 columns, while the copy must stay at 300 x 5.
        ASSERT_TRUE(WriteFile(path, MakeBmp(300, 5, s)));
        tagRgba ref;
        ASSERT_TRUE(MagickDecode(path, false, ref));
        size_t nHeader = 0;
        // nHeader receives the offset of the pixel bits within the block, which the call below
        // passes as a separate pointer.
        const std::vector<uint8_t> dib = MakeDib(300, 5, s, nHeader);
        // The mipmap option changes nothing for a bitmap copy.
        XTexturePtr t(XgrCreateTextureFromDIB(reinterpret_cast<const Platform::BITMAPINFO*>(dib.data()),
                                      dib.data() + nHeader, true));
        ExpectPicture(t.get(), ref, false);
    }
    std::vector<uint8_t> bits(64);
    size_t nHeader = 0;
    const std::vector<uint8_t> dib = MakeDib(4, 4, specs[4], nHeader);
    // A missing header and missing bits are each refused by themselves; the other argument is
    // valid in both calls.
    EXPECT_EQ(XgrCreateTextureFromDIB(nullptr, bits.data()), nullptr);
    EXPECT_EQ(XgrCreateTextureFromDIB(reinterpret_cast<const Platform::BITMAPINFO*>(dib.data()), nullptr), nullptr);
}

// The texture takes the size of the GIF's screen and not that of its first frame. Transparent
// pixels and the area outside the frame come out as opaque black.
TEST(XgrImageLoad, GifFirstFrameOnItsScreenFlattenedOnBlackEqualsImageMagick)
{
    struct Case {
        const char* label;
        tagGifSpec spec;
    };
    // The fields are interlacing, transparency, frame count, and the frame's left, top, width and
    // height. The "offset" frame of 20 x 12 at (5, 3) covers columns 5 to 24 and rows 3 to 14 of
    // the 37 x 23 screen.
    const Case cases[] = {
        {"plain", {false, false, 1, 0, 0, 0, 0}},
        {"interlaced", {true, false, 1, 0, 0, 0, 0}},
        {"transparent", {false, true, 1, 0, 0, 0, 0}},
        {"multiframe", {false, false, 3, 0, 0, 0, 0}},
        {"offset", {false, false, 2, 5, 3, 20, 12}},
        {"offset-transparent-interlaced", {true, true, 2, 9, 4, 17, 15}},
    };
    const std::string dir = FreshDir("gif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label + ".gif";
        ASSERT_TRUE(WriteGif(path, kW, kH, c.spec));
        ExpectLikeMagick(path, true, false);
    }
}

// Transparency, whether from a mask, an alpha channel or an embedded PNG, is resolved against
// black while loading. The record must therefore have an alpha of 255 throughout.
TEST(XgrImageLoad, IcoFirstEntryFlattenedOnBlackEqualsImageMagick)
{
    struct Case {
        const char* label;
        eIcoKind kind;
        int tol;  // blending over black rounds once more in ImageMagick
    };
    const Case cases[] = {{"bmp8-mask", eIcoKind::Bmp8Mask, 0},
                          {"bmp24-mask", eIcoKind::Bmp24Mask, 0},
                          {"bmp32-alpha", eIcoKind::Bmp32Alpha, 1},
                          {"png", eIcoKind::Png, 1}};
    const std::string dir = FreshDir("ico");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label + ".ico";
        ASSERT_TRUE(WriteFile(path, MakeIco(32, 32, c.kind)));
        ExpectLikeMagick(path, true, false, c.tol);
    }
}

// The reference is ImageMagick's decoding of the JPEG itself and not the source PNG, so
// compression loss does not count. One level of tolerance remains for rounding that differs
// between decoders.
TEST(XgrImageLoad, JpegBaselineProgressiveAndGreyEqualImageMagickWithinOneLevel)
{
    const std::string dir = FreshDir("jpeg");
    const std::string src = dir + "/src.png";
    ASSERT_TRUE(WritePng(src, 61, 45, tagPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false}));
    struct Case {
        const char* label;
        const char* args;
    };
    const Case cases[] = {{"baseline", "-quality 90"},
                          {"progressive", "-quality 85 -interlace JPEG"},
                          {"grey", "-colorspace Gray -quality 90"},
                          {"subsampled", "-quality 75 -sampling-factor 2x2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir + "/" + c.label + ".jpg";
        // The paths are quoted for the command line and the options are left bare, so that they
        // split into separate arguments.
        ASSERT_TRUE(Convert("'" + src + "' " + c.args + " '" + path + "'"));
        ExpectLikeMagick(path, false, false, 1);
    }
}

// Gives each of its tests a newly made pic.jpg of 30 x 20 pixels in m_dir.
class XgrImageLoadCases : public ::testing::Test {
protected:
    // Runs before each test of the fixture. If an ASSERT fails here, the test body is skipped, so
    // the bodies may take m_jpg as present.
    void SetUp() override
    {
        m_dir = FreshDir("cases");
        m_jpg = m_dir + "/pic.jpg";
        const std::string src = m_dir + "/src.png";
        ASSERT_TRUE(WritePng(src, 30, 20, tagPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false}));
        ASSERT_TRUE(Convert("'" + src + "' -quality 90 '" + m_jpg + "'"));
    }
    std::string m_dir;
    std::string m_jpg;
};

// Copies the same bytes to a name with an upper-case extension. Both loads must succeed and match
// byte for byte, since nothing but the name differs.
TEST_F(XgrImageLoadCases, ExtensionsAreComparedInUpperCase)
{
    const std::string upper = m_dir + "/PIC.JPG";
    ASSERT_TRUE(WriteFile(upper, ReadFile(m_jpg)));
    XTexturePtr a = Load(m_jpg);
    XTexturePtr b = Load(upper);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->m_nByteSize, b->m_nByteSize);
    EXPECT_EQ(std::memcmp(a->m_pPixels, b->m_pPixels, a->m_nByteSize), 0);
}

// The files hold a valid JPEG, so a null result can come from the name alone. For "/pic.png.txt"
// the last extension decides, not the one before it.
TEST_F(XgrImageLoadCases, UnknownOrMissingExtensionsGiveNullWithoutOpening)
{
    // Must exist before the loads, since their log lines are inspected afterwards.
    XLogCapture log;
    for (const char* name : {"/pic.tif", "/pic", "/pic.png.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = m_dir + name;
        ASSERT_TRUE(WriteFile(path, ReadFile(m_jpg)));
        EXPECT_EQ(Load(path), nullptr);
    }
    for (const tagLogLine& l : log.Snapshot())
        EXPECT_EQ(l.strMessage.find("cannot be read"), std::string::npos) << l.strMessage;
}

TEST_F(XgrImageLoadCases, RemotePathsGoThroughTheReadHookAndRefusePng)
{
    tagQOVGlobal* pGlobal = Xfn::GetGlobal();
    ASSERT_NE(pGlobal, nullptr);
    // The hook belongs to state shared with the rest of the process, so the old value is kept and
    // put back at the end of the test.
    const PFN_REMOTE_READALL saved = pGlobal->m_pfnRemoteReadAll;
    TestRemote::Install(pGlobal);
    const std::vector<uint8_t> jpg = ReadFile(m_jpg);
    TestRemote::Files()["trnq://server/pic.jpg"] = std::string(jpg.begin(), jpg.end());
    const std::string png = m_dir + "/p.png";
    ASSERT_TRUE(WritePng(png, 8, 8, tagPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false}));
    const std::vector<uint8_t> pngBytes = ReadFile(png);
    TestRemote::Files()["trnq://server/pic.png"] = std::string(pngBytes.begin(), pngBytes.end());

    XTexturePtr remote = Load("trnq://server/pic.jpg");
    XTexturePtr local = Load(m_jpg);
    ASSERT_NE(remote, nullptr);
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(remote->m_nByteSize, local->m_nByteSize);
    EXPECT_EQ(std::memcmp(remote->m_pPixels, local->m_pPixels, local->m_nByteSize), 0);
    ASSERT_FALSE(TestRemote::Calls().empty());
    // Pins the arguments the loader passes to the hook: a chunk size of 204800 and zero in both
    // reserved values.
    EXPECT_EQ(TestRemote::Calls().back().nChunkSize, 204800);
    EXPECT_EQ(TestRemote::Calls().back().nReserved1, 0);
    EXPECT_EQ(TestRemote::Calls().back().nReserved2, 0);

    // The stored bytes are a valid PNG, so the refusal is about the format on a remote path and
    // not about the content.
    EXPECT_EQ(Load("trnq://server/pic.png"), nullptr);
    EXPECT_EQ(Load("trnq://server/missing.jpg"), nullptr);
    EXPECT_EQ(Load(TestRemote::kThrowingPath + std::string(".jpg")), nullptr);
    EXPECT_EQ(Load(TestRemote::kThrowingPath), nullptr);  // ".xml": no decoder, hook not asked

    // Only "trnq://" is remote: a local file named trnq... stays local.
    const std::string localTrnq = m_dir + "/trnqmap.png";
    ASSERT_TRUE(WriteFile(localTrnq, pngBytes));
    // Counted after the remote loads, so an unchanged number below shows that the local load made
    // no call to the hook.
    const size_t nCalls = TestRemote::Calls().size();
    XTexturePtr t = Load(localTrnq);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(TestRemote::Calls().size(), nCalls);
    pGlobal->m_pfnRemoteReadAll = saved;
}

// The type name is given without a dot, and lower case works as it does for paths. PNG is refused
// here although the loader takes it from a local file; an empty name and an empty stream give null
// too.
TEST_F(XgrImageLoadCases, StreamsTakePictureExtensionsOnly)
{
    XMemStream stream;
    const std::vector<uint8_t> jpg = ReadFile(m_jpg);
    ASSERT_TRUE(stream.Write(jpg.data(), static_cast<uint32_t>(jpg.size())));
    XTexturePtr a(XgrLoadTextureFromStream(stream, XString("jpeg")));
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(XgrLoadTextureFromStream(stream, XString("PNG")), nullptr);
    EXPECT_EQ(XgrLoadTextureFromStream(stream, XString("")), nullptr);
    XMemStream empty;
    EXPECT_EQ(XgrLoadTextureFromStream(empty, XString("BMP")), nullptr);
}

// Without mipmaps a side is only capped at 4096. With mipmaps it also goes to the nearest power of
// two: 300 becomes 256 (44 away, against 212 to 512), 400 becomes 512 (112 against 144), and 3,
// midway between 2 and 4, goes up to 4.
TEST(XgrImageLoad, SizesAreClampedAndRoundedToPowersOfTwo)
{
    struct Case {
        int w, h;
        bool bMipmap;
        int ew, eh;
    };
    const Case cases[] = {{5000, 3, false, 4096, 3}, {5000, 3, true, 4096, 4}, {300, 400, true, 256, 512},
                          {300, 400, false, 300, 400}, {3, 1, true, 4, 1},     {4096, 2, true, 4096, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mipmap " << c.bMipmap);
        // Each side is worked out without regard to the other, so proportions may change: 300 x
        // 400 becomes 256 x 512.
        EXPECT_EQ(XgrPictureSide(c.w, c.bMipmap), c.ew);
        EXPECT_EQ(XgrPictureSide(c.h, c.bMipmap), c.eh);
    }
    const std::string dir = FreshDir("sizes");
    for (const Case& c : cases) {
        if (c.w * c.h > 200000)
            continue;
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mipmap " << c.bMipmap);
        const std::string path = dir + "/s.bmp";
        ASSERT_TRUE(WriteFile(path, MakeBmp(c.w, c.h, tagBmpSpec{24, 0, false, false, false})));
        XTexturePtr t = Load(path, c.bMipmap);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_nWidth, c.ew);
        EXPECT_EQ(t->m_nHeight, c.eh);
        // The scaled picture is ImageMagick's -sample of it.
        tagRgba ref;
        // -sample picks existing pixels and blends none, which is why the comparison can demand
        // exact equality. It also means that the loader must choose the same source pixel for each
        // target pixel.
        ASSERT_TRUE(MagickDecode(path, false, ref, std::to_string(c.ew) + "x" + std::to_string(c.eh)));
        ExpectPicture(t.get(), ref, false);
    }
    // 5000 wide: 4096 with and without mipmaps.
    const std::string wide = dir + "/wide.bmp";
    ASSERT_TRUE(WriteFile(wide, MakeBmp(5000, 3, tagBmpSpec{8, 0, false, false, false})));
    for (bool bMip : {false, true}) {
        XTexturePtr t = Load(wide, bMip);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_nWidth, 4096);
        // The height follows the mipmap rule as well: 3 rows stay 3 without mipmaps and become 4
        // with them.
        EXPECT_EQ(t->m_nHeight, bMip ? 4 : 3);
        tagRgba ref;
        ASSERT_TRUE(MagickDecode(wide, false, ref, bMip ? "4096x4" : "4096x3"));
        ExpectPicture(t.get(), ref, false);
    }
    // A PNG keeps its size whatever the mipmap option.
    const std::string png = dir + "/p.png";
    // As a bitmap this size would turn into 256 x 512 with mipmaps, so keeping 300 x 400 sets PNG
    // apart from the other formats.
    ASSERT_TRUE(WritePng(png, 300, 400, tagPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false}));
    XTexturePtr p = Load(png, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_nWidth, 300);
    EXPECT_EQ(p->m_nHeight, 400);
}

// A pixel that equals the key gets alpha 0 and the others get 255. The colour channels stay as
// they were, in keyed pixels too.
TEST(XgrImageLoad, TheColourKeyMakesMatchingPixelsTransparent)
{
    // A 24-bit bitmap: magenta, (127, 0, 127), black, white; top row first.
    const std::string dir = FreshDir("key");
    std::vector<uint8_t> px = {255, 0, 255, 127, 0, 127, 0, 0, 0, 255, 255, 255};
    Platform::BITMAPINFO bmi{};
    // Four pixels wide, one row, 24 bits. The row takes 12 bytes, already a multiple of 4, so it
    // needs no padding.
    bmi.bmiHeader = {40, 4, 1, 1, 24, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bits(16, 0);
    // px is in R, G, B order while bitmap rows store B, G, R, so the outer two channels are
    // swapped.
    for (int i = 0; i < 4; ++i) {
        bits[3 * i] = px[3 * i + 2];
        bits[3 * i + 1] = px[3 * i + 1];
        bits[3 * i + 2] = px[3 * i];
    }
    struct Case {
        const char* label;
        bool bKey;
        float r, g, b;
        uint8_t alpha[4];
    };
    // Key components run from 0 to 1 and are matched against bytes. In "half", 0.5 * 255 = 127.5
    // has to match the value 127, so rounding it up to 128 would break this case.
    const Case cases[] = {{"magenta", true, 1.0f, 0.0f, 1.0f, {0, 255, 255, 255}},
                          {"half", true, 0.5f, 0.0f, 0.5f, {255, 0, 255, 255}},
                          {"off", false, 1.0f, 0.0f, 1.0f, {255, 255, 255, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XTexturePtr t(XgrCreateTextureFromDIB(&bmi, bits.data(), false, 1, 0x812F, c.bKey, c.r, c.g, c.b, 0.25f));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_bColorKey, c.bKey);
        // The fourth key component is stored as given and has no part in the result: alpha comes
        // out as 0 or 255, not as a quarter.
        EXPECT_FLOAT_EQ(t->m_fKeyColor[3], 0.25f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t->m_pPixels[4 * i], px[3 * i]);
            EXPECT_EQ(t->m_pPixels[4 * i + 2], px[3 * i + 2]);
            EXPECT_EQ(t->m_pPixels[4 * i + 3], c.alpha[i]) << "pixel " << i;
        }
    }
}

// Uses a handmade 1 x 2 bitmap, so row order can be read straight from the bytes. Its file size
// field is zero, and the file must load all the same.
TEST(XgrImageLoad, OptionsAreStoredAndTheBottomRowComesFirst)
{
    const std::string dir = FreshDir("rows");
    const std::string path = dir + "/r.bmp";
    // Top row red, bottom row blue (bottom-up file: blue first).
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    const uint8_t hdr[40] = {40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0};
    f.insert(f.end(), hdr, hdr + 40);
    // A row is 3 bytes of B, G, R and one byte of padding, which brings it to a multiple of 4.
    const uint8_t rows[8] = {255, 0, 0, 0, 0, 0, 255, 0};
    f.insert(f.end(), rows, rows + 8);
    ASSERT_TRUE(WriteFile(path, f));
    // Mipmaps are requested, but 1 and 2 are powers of two already, so the picture is not scaled
    // and the byte positions below hold.
    XTexturePtr t(XgrLoadTexture(XString(path.c_str()), true, 2, 0x2901, false, 0.1f, 0.2f, 0.3f, 0.4f));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_bMipmap);
    EXPECT_EQ(t->m_nFilterType, 2);
    EXPECT_EQ(t->m_nWrapMode, 0x2901);
    EXPECT_FLOAT_EQ(t->m_fKeyColor[2], 0.3f);
    ASSERT_EQ(t->m_nHeight, 2);
    EXPECT_EQ(t->m_pPixels[2], 255);  // bottom row first: blue
    // With a width of one pixel, the second row starts at byte 4, and its first byte is red.
    EXPECT_EQ(t->m_pPixels[4], 255);  // then red
    EXPECT_EQ(t->m_pPixels[3], 255);
}

// Unlike a plain bitmap copy, this route keeps the source alpha: B, G, R, A input becomes R, G, B,
// A with the fourth byte untouched, and the rows are turned bottom-up.
TEST(XgrImageLoad, ImagePixelsAreCopiedWithTheirAlpha)
{
    const uint8_t bgra[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0};  // 2 x 1, stride 8 + 8 spare
    XTexturePtr t(XgrCreateTextureFromImagePixels(2, 2, bgra, 8));
    ASSERT_NE(t, nullptr);
    const uint8_t want[] = {9, 10, 11, 12, 0, 0, 0, 0, 3, 2, 1, 4, 7, 6, 5, 8};
    // Row 1 (bottom) = bytes 8..15 of the source, swapped to RGBA.
    const uint8_t bottom[] = {11, 10, 9, 12, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(t->m_pPixels, bottom, 8), 0);
    // The top source row lands second: 1, 2, 3, 4 becomes 3, 2, 1, 4.
    EXPECT_EQ(std::memcmp(t->m_pPixels + 8, want + 8, 8), 0);
    // Two pixels need 8 bytes, so a stride of 7 cannot hold a row and is refused.
    EXPECT_EQ(XgrCreateTextureFromImagePixels(2, 2, bgra, 7), nullptr);
    EXPECT_EQ(XgrCreateTextureFromImagePixels(0, 2, bgra, 8), nullptr);
    EXPECT_EQ(XgrCreateTextureFromImagePixels(2, 2, nullptr, 8), nullptr);
}

// Pixels are 32-bit values, so the record's bytes come from shifting and not from copying memory:
// 0x80112233 becomes 0x11, 0x22, 0x33, 0x80.
TEST(XgrImageLoad, ImageRecordsOfTheCairoReplayBecomeTextures)
{
    XImageRecord img;
    img.nWidth = 2, img.nHeight = 2;
    img.pixels = {0x80112233u, 0xFF445566u, 0x00778899u, 0x40AABBCCu};  // top row first, 0xAARRGGBB
    XTexturePtr t(XgrCreateTextureFromImage(&img));
    ASSERT_NE(t, nullptr);
    // Bottom row first, R, G, B, A, the alpha kept.
    const uint8_t want[] = {0x77, 0x88, 0x99, 0x00, 0xAA, 0xBB, 0xCC, 0x40, 0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF};
    EXPECT_EQ(std::memcmp(t->m_pPixels, want, sizeof(want)), 0);
    XImageRecord bad = img;
    // Leaves 3 pixels for a 2 x 2 image. The count has to be compared with the sides, or the copy
    // would read past the end of the vector.
    bad.pixels.pop_back();
    EXPECT_EQ(XgrCreateTextureFromImage(&bad), nullptr);
    EXPECT_EQ(XgrCreateTextureFromImage(nullptr), nullptr);
}

// --- robustness ---

std::vector<std::pair<std::string, std::vector<uint8_t>>> RobustnessFixtures(const std::string& dir)
{
    // Pairs of extension and file bytes. It is a list and not a map because several fixtures share
    // an extension.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    out.emplace_back("bmp", MakeBmp(kW, kH, tagBmpSpec{8, 0, false, false, false}));
    out.emplace_back("bmp", MakeBmp(kW, kH, tagBmpSpec{4, 2, false, false, false}));
    out.emplace_back("bmp", MakeBmp(kW, kH, tagBmpSpec{8, 1, false, false, false}));
    out.emplace_back("bmp", MakeBmp(kW, kH, tagBmpSpec{16, 3, true, false, false}));
    out.emplace_back("ico", MakeIco(16, 16, eIcoKind::Bmp8Mask));
    out.emplace_back("ico", MakeIco(16, 16, eIcoKind::Png));
    // ASSERT macros need a void function, so the results of the writers are not asserted here. The
    // caller checks instead that each fixture has more than 40 bytes.
    WriteGif(dir + "/r.gif", kW, kH, tagGifSpec{true, true, 2, 3, 2, 20, 12});
    out.emplace_back("gif", ReadFile(dir + "/r.gif"));
    // Must be written before the two conversions below, which use r.png as their source.
    WritePng(dir + "/r.png", kW, kH, tagPngSpec{PNG_COLOR_TYPE_PALETTE, 8, true, true});
    out.emplace_back("png", ReadFile(dir + "/r.png"));
    WritePng(dir + "/r16.png", kW, kH, tagPngSpec{PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false});
    out.emplace_back("png", ReadFile(dir + "/r16.png"));
    Convert("'" + dir + "/r.png' -quality 80 '" + dir + "/r.jpg'");
    out.emplace_back("jpg", ReadFile(dir + "/r.jpg"));
    Convert("'" + dir + "/r.png' -quality 80 -interlace JPEG '" + dir + "/rp.jpg'");
    out.emplace_back("jpg", ReadFile(dir + "/rp.jpg"));
    return out;
}

// Null is an acceptable answer for a damaged file. A record, if there is one, must have positive
// sides and a byte count that matches them.
void ExpectSane(const std::string& path)
{
    XTexturePtr t = Load(path);
    if (t) {
        EXPECT_GT(t->m_nWidth, 0);
        EXPECT_GT(t->m_nHeight, 0);
        // Multiplies in 64 bits, so that oversized sides cannot overflow and happen to agree with
        // a wrong byte count.
        EXPECT_EQ(static_cast<int64_t>(t->m_nByteSize), int64_t{t->m_nWidth} * t->m_nHeight * 4);
    }
}

// Each fixture is loaded 20 times cut short and 40 times with up to three bits flipped. The pixels
// are not judged; what counts is that the loader returns with null or with a consistent record.
TEST(XgrImageLoadRobustness, CutAndFlippedFilesGiveNullOrAPicture)
{
    const std::string dir = FreshDir("robust");
    const auto fixtures = RobustnessFixtures(dir);
    for (size_t k = 0; k < fixtures.size(); ++k) {
        const auto& [ext, bytes] = fixtures[k];
        // The index is part of the trace because the extension alone does not identify a fixture.
        SCOPED_TRACE(testing::Message() << "fixture " << k << " (" << ext << ")");
        ASSERT_GT(bytes.size(), 40u);
        const std::string path = dir + "/f." + ext;
        for (int i = 0; i < 20; ++i) {
            // Lengths go from 0, an empty file, to 95 percent of the bytes in steps of a
            // twentieth.
            const size_t cut = bytes.size() * i / 20;
            ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
            ExpectSane(path);
        }
        // A fixed seed per fixture makes a failure repeat with the same bytes on the next run.
        uint32_t seed = 12345u + static_cast<uint32_t>(k);
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> b = bytes;
            for (int j = 0; j < 3; ++j) {
                // A linear congruential step; unsigned overflow wraps by definition. The low bits
                // of such a generator repeat quickly, so the next line takes the bit number from
                // bit 3 upwards and the position from bit 8 upwards.
                seed = seed * 1103515245u + 12345u;
                b[(seed >> 8) % b.size()] ^= static_cast<uint8_t>(1u << ((seed >> 3) & 7));
            }
            ASSERT_TRUE(WriteFile(path, b));
            ExpectSane(path);
        }
    }
}

// Stores v low byte first, as bitmap headers need it. The caller must make sure that four bytes
// exist from position at, since nothing is checked here.
void Poke32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts from small valid files and patches just the sides, so the rest of the header cannot be
// the reason for a refusal. Sizes are chosen both beyond 32-bit arithmetic and below it.
TEST(XgrImageLoadRobustness, HugeHeadersGiveNullWithoutAHugeAllocation)
{
    const std::string dir = FreshDir("huge");
    // BMP: 100000 x 100000 at 24 bits, a few bytes of rows.
    std::vector<uint8_t> bmp = MakeBmp(4, 4, tagBmpSpec{24, 0, false, false, false});
    // In a bitmap file the width is at 14 + 4 = 18 and the height at 14 + 8 = 22, behind the
    // 14-byte file header.
    Poke32(bmp, 18, 100000);
    Poke32(bmp, 22, 100000);
    ASSERT_TRUE(WriteFile(dir + "/h.bmp", bmp));
    EXPECT_EQ(Load(dir + "/h.bmp"), nullptr);
    // RLE8 of that size: the rows need not be present, the size is refused.
    std::vector<uint8_t> rle = MakeBmp(4, 4, tagBmpSpec{8, 1, false, false, false});
    Poke32(rle, 18, 100000);
    Poke32(rle, 22, 100000);
    ASSERT_TRUE(WriteFile(dir + "/h-rle.bmp", rle));
    EXPECT_EQ(Load(dir + "/h-rle.bmp"), nullptr);
    // 20000 x 20000 fits 31 bits but not the decoders' picture limit.
    Poke32(rle, 18, 20000);
    Poke32(rle, 22, 20000);
    ASSERT_TRUE(WriteFile(dir + "/h-rle2.bmp", rle));
    // 20000 * 20000 * 4 is 1,600,000,000 and stays below 2^31, so an overflow check would let it
    // pass. It takes a limit on the number of pixels to refuse it.
    EXPECT_EQ(Load(dir + "/h-rle2.bmp"), nullptr);
    // PNG: IHDR patched with its CRC.
    ASSERT_TRUE(WritePng(dir + "/s.png", 4, 4, tagPngSpec{PNG_COLOR_TYPE_RGB, 8, false, false}));
    std::vector<uint8_t> png = ReadFile(dir + "/s.png");
    // The width starts at byte 16, after 8 bytes of signature, 4 of chunk length and 4 of chunk
    // type, and the height follows at 20.
    for (size_t at : {16u, 20u}) {
        png[at] = 0; png[at + 1] = 0x01; png[at + 2] = 0x86; png[at + 3] = 0xA0;  // 100000 big-endian
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 in total from byte 12, and is
    // stored behind them at byte 29. With a stale one the file would be rejected for its checksum
    // before its size mattered.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png.data() + 12, 17));
    png[29] = static_cast<uint8_t>(crc >> 24); png[30] = static_cast<uint8_t>(crc >> 16);
    png[31] = static_cast<uint8_t>(crc >> 8); png[32] = static_cast<uint8_t>(crc);
    ASSERT_TRUE(WriteFile(dir + "/h.png", png));
    EXPECT_EQ(Load(dir + "/h.png"), nullptr);
    // GIF: a logical screen of 65535 x 65535.
    ASSERT_TRUE(WriteGif(dir + "/s.gif", 4, 4, tagGifSpec{false, false, 1, 0, 0, 0, 0}));
    std::vector<uint8_t> gif = ReadFile(dir + "/s.gif");
    // Bytes 6 to 9 hold the screen width and height, low byte first.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    ASSERT_TRUE(WriteFile(dir + "/h.gif", gif));
    EXPECT_EQ(Load(dir + "/h.gif"), nullptr);
    // 20000 is 0x4E20, so 0x20 goes into the low bytes and 0x4E into the high ones.
    gif[6] = gif[8] = 0x20;  // 20000 x 20000
    gif[7] = gif[9] = 0x4E;
    ASSERT_TRUE(WriteFile(dir + "/h2.gif", gif));
    EXPECT_EQ(Load(dir + "/h2.gif"), nullptr);
    // JPEG: SOF0 claims 65500 x 65500.
    ASSERT_TRUE(Convert("-size 8x8 xc:red '" + dir + "/s.jpg'"));
    std::vector<uint8_t> jpg = ReadFile(dir + "/s.jpg");
    // Looks for the frame header marker FF C0. Two bytes of length and one of precision follow it,
    // so the height is at i + 5 and the width at i + 7, high byte first; 65500 is 0xFFDC.
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            jpg[i + 5] = 0xFF; jpg[i + 6] = 0xDC; jpg[i + 7] = 0xFF; jpg[i + 8] = 0xDC;
            break;
        }
    ASSERT_TRUE(WriteFile(dir + "/h.jpg", jpg));
    EXPECT_EQ(Load(dir + "/h.jpg"), nullptr);
}

// A 1-bit grey PNG of w x h black pixels, chunks written by hand.
std::vector<uint8_t> BlackGreyPng(uint32_t w, uint32_t h, bool bRows)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one chunk: length, type, data and checksum, with both numbers high byte first.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const auto n = static_cast<uint32_t>(data.size());
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        // Kept as an index and not as a pointer, because the inserts below may move the buffer.
        // The checksum starts here, so it covers type and data but not the length.
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const auto crc = static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(n + 4)));
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    };
    std::vector<uint8_t> ihdr;
    for (const uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i)
            ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter, not interlaced
    chunk("IHDR", ihdr);
    std::vector<uint8_t> raw;
    // With bRows the picture is complete: a filter byte plus (w + 7) / 8 bytes for each row, which
    // is 1025 bytes for 8192 pixels. Without it, 16 zero bytes give a valid compressed stream that
    // ends long before the rows do.
    if (bRows)
        raw.assign(static_cast<size_t>((w + 7) / 8 + 1) * h, 0);  // filter byte 0, black
    else
        raw.assign(16, 0);
    // Passed to compress as the room available and returned as the bytes used, hence the resize
    // afterwards.
    uLongf nPacked = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(nPacked);
    EXPECT_EQ(compress(packed.data(), &nPacked, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(nPacked);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return out;
}

// A PNG's header alone once made the loader allocate its whole picture
// (2 GiB for 23170 x 23170) before the first row failed; a whole PNG beyond
// the other decoders' 64 Mpx decoded in full.
TEST(XgrImageLoadRobustness, PngsBeyondTheSourceLimitAreRefusedBeforeTheirRows)
{
    const std::string dir = FreshDir("png-limit");
    // 23170 * 23170 * 4 is 2,147,395,600, just under 2^31, so a check for 31-bit overflow alone
    // accepts this header.
    const std::vector<uint8_t> claim = BlackGreyPng(23170, 23170, false);
    // Signature, chunk framing and header take 57 bytes, and the packed zeros add little, so a
    // tiny file makes the huge claim.
    EXPECT_LT(claim.size(), 120u);
    ASSERT_TRUE(WriteFile(dir + "/claim.png", claim));
    EXPECT_EQ(Load(dir + "/claim.png"), nullptr);
    // Whole rows, one row more than 8192 x 8192.
    ASSERT_TRUE(WriteFile(dir + "/whole.png", BlackGreyPng(8192, 8193, true)));
    // 8192 * 8193 is 67,117,056 pixels, 8192 more than the limit of 67,108,864. The rows are
    // complete, so the refusal has to come from the size.
    EXPECT_EQ(Load(dir + "/whole.png"), nullptr);
    // A whole PNG within the limit still loads.
    ASSERT_TRUE(WriteFile(dir + "/narrow.png", BlackGreyPng(16, 4096, true)));
    XTexturePtr t = Load(dir + "/narrow.png");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_nWidth, 16);
    EXPECT_EQ(t->m_nHeight, 4096);
    // The icon path refuses the same header.
    ImageDecode::tagPicture pic;
    // Calls the decoder directly with the mode that blends over black, so the limit has to hold
    // there as well as in the file loader.
    EXPECT_FALSE(ImageDecode::DecodePng(claim.data(), claim.size(), ImageDecode::ePngAlpha::OverBlack, pic));
}

// Rewrites the frame header of an ordinary JPEG so that it announces 12 bits per sample. The
// marker changes along with it, because a baseline frame allows 8 bits alone.
TEST(XgrImageLoadRobustness, TwelveBitJpegsAreRefused)
{
    const std::string dir = FreshDir("jpeg12");
    ASSERT_TRUE(Convert("-size 16x16 xc:red '" + dir + "/s.jpg'"));
    std::vector<uint8_t> jpg = ReadFile(dir + "/s.jpg");
    bool bPatched = false;
    for (size_t i = 2; i + 4 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC1)) {
            jpg[i + 1] = 0xC1;  // extended sequential
            jpg[i + 4] = 12;    // precision
            bPatched = true;
            break;
        }
    // Without this check a file that lacked the marker would go on unpatched, and the result would
    // say nothing about 12-bit input.
    ASSERT_TRUE(bPatched);
    ASSERT_TRUE(WriteFile(dir + "/t.jpg", jpg));
    EXPECT_EQ(Load(dir + "/t.jpg"), nullptr);
}

TEST(XgrImageLoadRobustness, PaletteIndicesBeyondTheTableAreBlack)
{
    // An 8-bit bitmap naming 2 colours but using indices 0..3.
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0};
    // 4 x 1 pixels at 8 bits with 2 colours in use. The pixel offset of 62 in the file header is
    // 14 + 40 + 2 * 4.
    const uint8_t hdr[40] = {40, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), hdr, hdr + 40);
    const uint8_t pal[8] = {10, 20, 30, 0, 40, 50, 60, 0};
    f.insert(f.end(), pal, pal + 8);
    // Indices 0 and 1 are in the table, 2 is the first one past it and 255 the highest a byte can
    // hold.
    const uint8_t row[4] = {0, 1, 2, 255};
    f.insert(f.end(), row, row + 4);
    const std::string dir = FreshDir("palette");
    ASSERT_TRUE(WriteFile(dir + "/p.bmp", f));
    XTexturePtr t = Load(dir + "/p.bmp");
    ASSERT_NE(t, nullptr);
    // Table entries are B, G, R and a spare byte, so 10, 20, 30 reads as red 30, green 20, blue
    // 10. The two indices outside the table become opaque black.
    const uint8_t want[16] = {30, 20, 10, 255, 60, 50, 40, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(t->m_pPixels, want, 16), 0);
}

TEST(XgrImageLoadRobustness, RleRunsPastTheRowAreCutThere)
{
    // RLE8 4 x 2: a run of 200 on the bottom row, an absolute run of 9, a delta past the picture.
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0};
    // 4 x 2 pixels at 8 bits, compression 1 (RLE8), 24 bytes of compressed data and 2 colours.
    const uint8_t hdr[40] = {40, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                             24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    f.insert(f.end(), hdr, hdr + 40);
    // Index 0 is red and index 1 is green, in B, G, R order.
    const uint8_t pal[8] = {0, 0, 255, 0, 0, 255, 0, 0};
    f.insert(f.end(), pal, pal + 8);
    // In order: 200 pixels of index 1, end of line, 9 literal pixels of index 0 with a padding
    // byte, a move by 250 columns and 250 rows, a run of 3 and the end mark. Four pixels of the
    // first run fit; the other 196 must be dropped, not wrapped into the next row.
    const uint8_t rle[] = {200, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 250, 250, 3, 1, 0, 1};
    f.insert(f.end(), rle, rle + sizeof(rle));
    const std::string dir = FreshDir("rle");
    ASSERT_TRUE(WriteFile(dir + "/r.bmp", f));
    XTexturePtr t = Load(dir + "/r.bmp");
    ASSERT_NE(t, nullptr);
    // Still green after the red literal run and the run behind the far move, so neither of them
    // wrote into the bottom row.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(t->m_pPixels[4 * x + 1], 255) << "bottom row green at " << x;
}

// EMF and WMF pictures load at their frame size as the player draws them:
// red on the left half, blue on the right, opaque, rows bottom-up.
TEST(XgrImageLoad, MetafilesLoadAtTheirFrameSize)
{
    const std::string dir = FreshDir("metafiles");
    // Shared by both formats; what names the one that failed. An ASSERT in here leaves the lambda
    // and not the test.
    auto check = [](const tagXTexture* t, const char* what) {
        ASSERT_NE(t, nullptr) << what;
        EXPECT_EQ(t->m_nWidth, 64) << what;
        EXPECT_EQ(t->m_nHeight, 32) << what;
        // Takes a row counted from the top and finds it in the bottom-up record: row 8 from the
        // top is row 23 in memory.
        auto at = [&](int x, int yTop) { return t->m_pPixels + (static_cast<size_t>(31 - yTop) * 64 + x) * 4; };
        // The sample points keep clear of the border at column 32 and of the outer edges, where
        // pen and rounding could differ.
        for (const auto& [x, y] : {std::pair{8, 8}, std::pair{20, 24}}) {
            const uint8_t* p = at(x, y);
            EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255) << what << " red at " << x << ", " << y;
        }
        for (const auto& [x, y] : {std::pair{40, 8}, std::pair{56, 24}}) {
            const uint8_t* p = at(x, y);
            EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255) << what << " blue at " << x << ", " << y;
        }
    };
    TestSupport::XEmfTestWriter emf(dir, 64, 32);
    // With no pen, GDI fills a rectangle one pixel smaller each way, so right and bottom edges of
    // 33 and 65 are needed to reach the full 64 x 32.
    emf.NullPen();
    emf.Brush(TestSupport::EmfRgb(255, 0, 0));
    emf.Rect(0, 0, 33, 33);
    emf.Brush(TestSupport::EmfRgb(0, 0, 255));
    emf.Rect(32, 0, 65, 33);
    const std::vector<uint8_t> emfBytes = emf.Finish();
    ASSERT_FALSE(emfBytes.empty());
    XMemStream se;
    ASSERT_TRUE(se.Write(emfBytes.data(), static_cast<uint32_t>(emfBytes.size())));
    // The EMF goes through the stream loader and the WMF through a file with an upper-case
    // extension, so both entry points are exercised.
    XTexturePtr te(XgrLoadTextureFromStream(se, XString("EMF")));
    check(te.get(), "EMF");

    TestSupport::XWmfTestWriter wmf(dir, 64, 32, 96);
    wmf.Brush(TestSupport::EmfRgb(255, 0, 0));
    wmf.Pen(TestSupport::EmfRgb(255, 0, 0));
    wmf.Rect(0, 0, 33, 33);
    wmf.Brush(TestSupport::EmfRgb(0, 0, 255));
    // The outline takes the fill colour. The blue rectangle is drawn second and repaints column
    // 32, where the red one overlaps it.
    wmf.Pen(TestSupport::EmfRgb(0, 0, 255));
    wmf.Rect(32, 0, 65, 33);
    const std::vector<uint8_t> wmfBytes = wmf.Finish();
    ASSERT_FALSE(wmfBytes.empty());
    ASSERT_TRUE(WriteFile(dir + "/picture.WMF", wmfBytes));
    XTexturePtr tw = Load(dir + "/picture.WMF");
    check(tw.get(), "WMF");
}

}  // namespace
}  // namespace Veltrane::QOV::GR
