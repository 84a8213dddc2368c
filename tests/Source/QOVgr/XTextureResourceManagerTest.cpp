/*
 * Drives a reference-counting resource manager in three stages, from plain counted objects through
 * texture records made on the CPU to records uploaded to a GL context. The first stage reads a
 * static destruction counter to see when the manager lets go of an object. The GL fixture works on
 * the process's graphics record, so its tests share one render target, texture manager and release
 * list, and the teardown drains that list. A GL test loads a record, uploads it while a context is
 * current, may rebuild the context, then releases by pointer and asks GL whether the texture name
 * survived.
 */
#include "Source/QOVgr/XTextureResourceManager.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVgr/XRenderElement.h"
#include "tests/Source/QOVgr/GrTestSupport.h"
#include "tests/Source/QOVgr/ImageFixtures.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV {

/// A resource that counts its destructions.
struct tagCounted {
    static std::atomic<int>& Destroyed()
    {
        // One counter serves the whole test program and outlives each test, which is why the
        // fixture sets it back to 0.
        static std::atomic<int> s_n{0};
        return s_n;
    }
    int nId = 0;
};

// This specialisation must be visible before the manager is first instantiated for tagCounted. The
// counter rises only through this path: an object that simply leaves its scope is not counted.
template <>
struct XResourceDestroy<tagCounted> {
    static void Destroy(tagCounted* p)
    {
        ++tagCounted::Destroyed();
        delete p;
    }
};

namespace GR {
namespace {

using namespace Testing;
using Platform::Testing::XMessageLog;
using XCountedManager = XResourceManager<XString, tagCounted>;

class XResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { tagCounted::Destroyed() = 0; }
    XCountedManager m;
};

TEST_F(XResourceManagerTest, GetOfAnUnknownNameFilesNothing)
{
    // A lookup that misses must not leave an empty entry behind, so the count is read after the
    // failed Get.
    EXPECT_EQ(m.Get(XString("a")), nullptr);
    EXPECT_EQ(m.GetCount(), 0);
}

TEST_F(XResourceManagerTest, CountsReferencesByNameAndPointer)
{
    // Add files the object with a count of 1 and the two Gets raise it to 3. One release by name
    // and one by pointer lower the same count to 1, and the third release destroys the object.
    auto* p = new tagCounted{1};
    EXPECT_TRUE(m.Add(XString("a"), p));
    EXPECT_EQ(m.Get(XString("a")), p);
    EXPECT_EQ(m.Get(XString("a")), p);
    EXPECT_EQ(m.GetRefCount(XString("a")), 3);
    EXPECT_TRUE(m.Release(XString("a")));
    EXPECT_TRUE(m.Release(p));  // by pointer and by name mix
    EXPECT_EQ(m.GetRefCount(XString("a")), 1);
    EXPECT_EQ(tagCounted::Destroyed(), 0);
    EXPECT_TRUE(m.Release(XString("a")));
    EXPECT_EQ(tagCounted::Destroyed(), 1);
    // The last release also removed the name, so a further one is refused.
    EXPECT_FALSE(m.Release(XString("a")));
    // This object lives on the stack and was never filed. Release has to refuse it before any
    // destroy, since the destroy would call delete on it.
    tagCounted foreign;
    EXPECT_FALSE(m.Release(&foreign));
    EXPECT_EQ(tagCounted::Destroyed(), 1);
}

TEST_F(XResourceManagerTest, AddOverASoleHolderDestroysTheFirst)
{
    // Both objects are allocated before the first is destroyed, so their addresses differ and the
    // later lookup of p1 cannot hit p2.
    auto* p1 = new tagCounted{1};
    auto* p2 = new tagCounted{2};
    m.Add(XString("a"), p1);
    m.Add(XString("a"), p2);
    EXPECT_EQ(tagCounted::Destroyed(), 1);
    EXPECT_EQ(m.Get(XString("a")), p2);
    // p1 is already destroyed here and serves only as an address to look up.
    EXPECT_FALSE(m.Release(p1));
    // One reference comes from the second Add and one from the Get above.
    EXPECT_EQ(m.GetRefCount(XString("a")), 2);
}

// Regression: the displaced resource's pointer used to reach the new entry.
TEST_F(XResourceManagerTest, AddOverANameOthersHoldKeepsTheOldResourceForThem)
{
    auto* p1 = new tagCounted{1};
    auto* p2 = new tagCounted{2};
    m.Add(XString("a"), p1);
    m.Get(XString("a"));
    m.Get(XString("a"));  // count 3
    // Of the three references to p1, the Add gives up the one held by the filing itself. The other
    // two move to a retired count kept by pointer, while the name starts again at 1 with p2.
    m.Add(XString("a"), p2);
    EXPECT_EQ(tagCounted::Destroyed(), 0);
    EXPECT_EQ(m.GetRetiredRefCount(p1), 2);
    EXPECT_EQ(m.GetRefCount(XString("a")), 1);
    // The name now leads to p2, so holders of p1 can give back their references only by pointer.
    // The first release takes the retired count from 2 to 1, the second destroys p1.
    EXPECT_TRUE(m.Release(p1));
    EXPECT_EQ(m.GetRefCount(XString("a")), 1) << "the new entry is untouched";
    EXPECT_TRUE(m.Release(p1));
    EXPECT_EQ(tagCounted::Destroyed(), 1);
    EXPECT_FALSE(m.Release(p1));
    EXPECT_EQ(m.Get(XString("a")), p2);
}

TEST_F(XResourceManagerTest, AddIfFreeKeepsTheFiledResource)
{
    auto* p1 = new tagCounted{1};
    auto* p2 = new tagCounted{2};
    EXPECT_EQ(m.AddIfFree(XString("a"), p1), p1);
    // The name is taken, so the call destroys p2, returns p1 and counts the caller as a new
    // holder. The caller must go on with the returned pointer, not the one it passed.
    EXPECT_EQ(m.AddIfFree(XString("a"), p2), p1);
    EXPECT_EQ(tagCounted::Destroyed(), 1);
    EXPECT_EQ(m.GetRefCount(XString("a")), 2);
}

TEST_F(XResourceManagerTest, RemoveAllForgetsEveryNameAndAddress)
{
    auto* p1 = new tagCounted{1};
    auto* p2 = new tagCounted{2};
    auto* p3 = new tagCounted{3};
    m.Add(XString("a"), p1);
    m.Get(XString("a"));
    m.Add(XString("b"), p2);
    // p1 had a count of 2; losing its name leaves 1 in the retired set. RemoveAll must therefore
    // reach three objects: p2 and p3 under their names and p1 by address alone, whatever their
    // counts.
    m.Add(XString("a"), p3);  // p1 displaced, still held once
    EXPECT_TRUE(m.RemoveAll());
    EXPECT_EQ(tagCounted::Destroyed(), 3);
    EXPECT_EQ(m.Get(XString("a")), nullptr);
    EXPECT_EQ(m.Get(XString("b")), nullptr);
    // Both pointers dangle by now; Release may only compare them with known addresses.
    EXPECT_FALSE(m.Release(p1));
    EXPECT_FALSE(m.Release(p2));
    EXPECT_EQ(m.GetCount(), 0);
}

TEST_F(XResourceManagerTest, NamesDifferingInCaseAreTwoNames)
{
    m.Add(XString("a"), new tagCounted{1});
    EXPECT_EQ(m.Get(XString("A")), nullptr);
}

// --- texture manager ---

class XTextureResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshDir("manager");
        m_path = m_dir + "/t.bmp";
        ASSERT_TRUE(WriteFile(m_path, MakeBmp(8, 4, tagBmpSpec{24, 0, false, false, false})));
    }
    std::string m_dir;
    std::string m_path;
    XTextureResourceManager m;
};

TEST_F(XTextureResourceManagerTest, APathLoadedTwiceIsOneRecord)
{
    tagXTexture* a = m.LoadTexture(XString(m_path.c_str()));
    // The second load asks for mipmaps, yet it gets the existing record with its first setting and
    // only adds a reference.
    tagXTexture* b = m.LoadTexture(XString(m_path.c_str()), true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a->m_bMipmap) << "options matter only when a record is made";
    EXPECT_EQ(m.GetManager().GetRefCount(XString(m_path.c_str())), 2);
    // Two loads need two releases. After the second the record is gone, so the third call passes a
    // bare address and must return false, as null does.
    EXPECT_TRUE(m.ReleaseTexture(a));
    EXPECT_TRUE(m.ReleaseTexture(a));
    EXPECT_FALSE(m.ReleaseTexture(a));
    EXPECT_FALSE(m.ReleaseTexture(nullptr));
}

TEST_F(XTextureResourceManagerTest, AFailedDecodeFilesNothingAndIsTriedAgain)
{
    const std::string bad = m_dir + "/bad.bmp";
    // Five bytes carry the BMP signature but are too short for even the 14-byte file header, so
    // decoding fails.
    ASSERT_TRUE(WriteFile(bad, {'B', 'M', 1, 2, 3}));
    EXPECT_EQ(m.LoadTexture(XString(bad.c_str())), nullptr);
    EXPECT_EQ(m.GetManager().GetCount(), 0);
    // The same path now holds a valid image. The load succeeds only because the failure was not
    // remembered under that name.
    ASSERT_TRUE(WriteFile(bad, MakeBmp(2, 2, tagBmpSpec{24, 0, false, false, false})));
    tagXTexture* t = m.LoadTexture(XString(bad.c_str()));
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(m.ReleaseTexture(t));
}

TEST_F(XTextureResourceManagerTest, AFiledNameIgnoresTheBitmapPassed)
{
    size_t nHeader = 0;
    const std::vector<uint8_t> d1 = MakeDib(4, 4, tagBmpSpec{24, 0, false, false, false}, nHeader);
    const std::vector<uint8_t> d2 = MakeDib(2, 2, tagBmpSpec{8, 0, false, false, false}, nHeader);
    // The second MakeDib has overwritten nHeader, so it no longer describes d1. A 24-bit bitmap
    // without a palette has its pixels right after the 40-byte info header, hence the literal
    // offset.
    tagXTexture* a = m.CreateTextureFromDIB(XString("dib"), reinterpret_cast<const Platform::BITMAPINFO*>(d1.data()),
                                            d1.data() + 40);
    tagXTexture* b = m.CreateTextureFromDIB(XString("dib"), reinterpret_cast<const Platform::BITMAPINFO*>(d2.data()),
                                            d2.data() + nHeader);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The width is still 4 from d1, not 2 from d2.
    EXPECT_EQ(a->m_nWidth, 4);
    // Without a header nothing can be built, and the name must stay free: its count reads 0.
    EXPECT_EQ(m.CreateTextureFromDIB(XString("none"), nullptr, d1.data()), nullptr);
    EXPECT_EQ(m.GetManager().GetRefCount(XString("none")), 0);
    const uint8_t px[16] = {};
    tagXTexture* c = m.CreateTextureFromImagePixels(XString("img"), 2, 2, px, 8);
    EXPECT_EQ(m.CreateTextureFromImagePixels(XString("img"), 1, 1, px, 4), c);
}

TEST_F(XTextureResourceManagerTest, AForeignRecordIsLeftUntouched)
{
    // This record is loaded past the manager and owned by the smart pointer. Had ReleaseTexture
    // destroyed it, the width read below would touch freed memory and the pointer would free it a
    // second time.
    const XTexturePtr foreign(XgrLoadTexture(XString(m_path.c_str())));
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(m.ReleaseTexture(foreign.get()));
    EXPECT_EQ(foreign->m_nWidth, 8);
}

// Regression: two first loads of one path filed twice and destroyed the first caller's record.
TEST_F(XTextureResourceManagerTest, EightThreadsLoadingOneNewPathShareOneRecord)
{
    const std::string path = m_dir + "/shared.bmp";
    ASSERT_TRUE(WriteFile(path, MakeBmp(300, 200, tagBmpSpec{8, 1, false, false, false})));
    constexpr int kThreads = 8;
    // Each thread writes only its own element, so the vector needs no lock; the joins make the
    // results visible to this thread.
    std::vector<tagXTexture*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            // Threads wait here until all eight have started, so that their first loads overlap
            // instead of running one after another.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            got[i] = m.LoadTexture(XString(path.c_str()));
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(got[i], nullptr);
        EXPECT_EQ(got[i], got[0]);
        EXPECT_EQ(got[i]->m_nWidth, 300);  // never a destroyed record
    }
    // Every load must have counted once, whether it created the record or found it: eight loads,
    // eight references, and eight releases leave the manager empty.
    EXPECT_EQ(m.GetManager().GetRefCount(XString(path.c_str())), kThreads);
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(m.ReleaseTexture(got[i]));
    EXPECT_EQ(m.GetManager().GetCount(), 0);
}

// --- with a display: contexts and the release list ---

class XTextureManagerGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_GL();
        m_pGlobal = XgrGetGlobal();
        ASSERT_NE(m_pGlobal, nullptr);
        m_pTarget = m_pGlobal->m_pRenderTarget;
        m_pManager = m_pGlobal->m_pTextureManager;
        ASSERT_NE(m_pTarget, nullptr);
        ASSERT_NE(m_pManager, nullptr);
        m_hWnd = NewWindow(m_log, 40);
        ASSERT_NE(m_hWnd, nullptr);
        // The window is registered before its first MakeCurrent; RebuildContext repeats the same
        // order after dropping a context.
        m_pTarget->RegisterWindow(m_hWnd);
        ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
        m_dir = FreshDir("manager-gl");
        m_path = m_dir + "/g.bmp";
        ASSERT_TRUE(WriteFile(m_path, MakeBmp(16, 8, tagBmpSpec{24, 0, false, false, false})));
    }
    void TearDown() override
    {
        // gtest runs TearDown even when SetUp stopped early, in which case there may be no window
        // yet.
        if (m_hWnd != nullptr) {
            // Deleting texture names needs a current context, so the lists are worked off first.
            // Then the context is let go, and only after that are it and the window destroyed.
            m_pTarget->MakeCurrent(m_hWnd, true);
            XgrProcessReleaseList();
            XgrProcessFreeList();
            m_pTarget->MakeCurrent(m_hWnd, false);
            m_pTarget->DestroyWindowContext(m_hWnd);
            Platform::DestroyWindow(m_hWnd);
        }
    }
    /// Drops the window's GL context and builds a new one (current afterwards).
    void RebuildContext()
    {
        ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, false));
        ASSERT_TRUE(m_pTarget->DestroyWindowContext(m_hWnd));
        m_pTarget->RegisterWindow(m_hWnd);
        ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
    }

    XMessageLog m_log;
    // These three pointers are borrowed from the global graphics record and outlive the test; only
    // the window belongs to the fixture.
    QOVgrGlobal* m_pGlobal = nullptr;
    XRenderTarget* m_pTarget = nullptr;
    XTextureResourceManager* m_pManager = nullptr;
    HWND m_hWnd = nullptr;
    std::string m_dir;
    std::string m_path;
};

TEST_F(XTextureManagerGLTest, ARebuiltContextGivesANewRecordAndTheOldHolderKeepsItsOwn)
{
    const XString path(m_path.c_str());
    tagXTexture* a = m_pManager->LoadTexture(path);
    ASSERT_NE(a, nullptr);
    // The upload ties the record to the current context. The loads below compare that with the
    // window's context to decide whether the record still fits.
    ASSERT_TRUE(m_pTarget->CreateTexture(a));
    ASSERT_NE(a->m_pContext, nullptr);
    tagXTexture* again = m_pManager->LoadTexture(path);
    EXPECT_EQ(again, a) << "same window, same context";
    EXPECT_TRUE(m_pManager->ReleaseTexture(again));

    RebuildContext();
    // The record filed under this path belongs to the dropped context, so the load files a fresh
    // one and retires a with its single reference.
    tagXTexture* b = m_pManager->LoadTexture(path);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_FALSE(b->m_bUploaded);
    EXPECT_EQ(m_pManager->GetManager().GetRefCount(path), 1);
    // The earlier holder's record is alive with its one reference.
    EXPECT_TRUE(a->m_bUploaded);
    EXPECT_EQ(a->m_nWidth, 16);
    EXPECT_EQ(m_pManager->GetManager().GetRetiredRefCount(a), 1);
    // a no longer has a name, so it can be released only by pointer, and that must leave the count
    // of b at 1.
    EXPECT_TRUE(m_pManager->ReleaseTexture(a));
    EXPECT_FALSE(m_pManager->ReleaseTexture(a));
    EXPECT_EQ(m_pManager->GetManager().GetRefCount(path), 1);
    EXPECT_TRUE(m_pManager->ReleaseTexture(b));
}

TEST_F(XTextureManagerGLTest, ALastReleaseWithoutAContextGoesToTheReleaseList)
{
    const XString path(m_path.c_str());
    tagXTexture* a = m_pManager->LoadTexture(path);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m_pTarget->CreateTexture(a));
    // The name is copied because the record is freed before the last check of it.
    const GLuint name = a->m_dwTexture;
    ASSERT_TRUE(glIsTexture(name));
    // A GL context can be current in only one thread at a time; the render thread below could not
    // take it otherwise.
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, false));

    // The new thread has no current context and cannot delete the GL name, so the last release
    // queues the record instead of destroying it.
    std::thread other([&] { EXPECT_TRUE(m_pManager->ReleaseTexture(a)); });
    other.join();
    {
        // The block ends the lock before the render thread starts working on the same list.
        XLock lock(&XgrGetReleaseLock());
        const XArray<tagXTexture*>& list = XgrGetReleaseList();
        ASSERT_EQ(list.GetSize(), 1);
        EXPECT_EQ(list[0], a);
    }
    // The render thread's turn: the name is deleted there.
    std::thread render([&] {
        ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
        XgrProcessReleaseList();
        XgrProcessFreeList();
        // The query needs the context, so it comes before the context is let go, which in turn
        // lets TearDown make it current on the main thread.
        EXPECT_FALSE(glIsTexture(name));
        m_pTarget->MakeCurrent(m_hWnd, false);
    });
    render.join();
    XLock lock(&XgrGetReleaseLock());
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);
}

TEST_F(XTextureManagerGLTest, ALastReleaseWithAContextDeletesTheNameAtOnce)
{
    tagXTexture* a = m_pManager->LoadTexture(XString(m_path.c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m_pTarget->CreateTexture(a));
    const GLuint name = a->m_dwTexture;
    // SetUp left a context current on this thread, so the name is deleted inside the call and
    // nothing is queued.
    EXPECT_TRUE(m_pManager->ReleaseTexture(a));
    EXPECT_FALSE(glIsTexture(name));
    XLock lock(&XgrGetReleaseLock());
    EXPECT_EQ(XgrGetReleaseList().GetSize(), 0);
}

// Makes `name` a texture of the current context (it may be one already);
// false when the context never gives that name out.
bool MakeTextureNamed(GLuint name, std::vector<GLuint>& made)
{
    // Names are generated until the wanted one turns up, at most 1000. Each goes into made, wanted
    // or not, so that the caller can delete them together.
    for (int i = 0; i < 1000 && !glIsTexture(name); ++i) {
        GLuint n = 0;
        glGenTextures(1, &n);
        made.push_back(n);
        if (n == name) {
            // glGenTextures only reserves a name; glIsTexture reports it as a texture after its
            // first bind. The second bind leaves no texture bound.
            glBindTexture(GL_TEXTURE_2D, n);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
    }
    return glIsTexture(name);
}

// The window's only context is rebuilt: the stale records' textures went
// with the old context, and their numbers may name textures of the new one,
// which releasing a stale record (at once, or through the render thread's
// release list) once deleted.
TEST_F(XTextureManagerGLTest, AStaleRecordOfTheOnlyContextLeavesTheNewContextsTexturesAlone)
{
    const std::string pathB = m_dir + "/b.bmp", pathC = m_dir + "/c.bmp";
    ASSERT_TRUE(WriteFile(pathB, MakeBmp(8, 8, tagBmpSpec{24, 0, false, false, false})));
    ASSERT_TRUE(WriteFile(pathC, MakeBmp(4, 4, tagBmpSpec{24, 0, false, false, false})));
    tagXTexture* a = m_pManager->LoadTexture(XString(m_path.c_str()));
    tagXTexture* c = m_pManager->LoadTexture(XString(pathC.c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(m_pTarget->CreateTexture(a));
    ASSERT_TRUE(m_pTarget->CreateTexture(c));
    // Both names are noted before the rebuild, since the records are freed before the names are
    // last checked.
    const GLuint nameA = a->m_dwTexture, nameC = c->m_dwTexture;

    RebuildContext();
    tagXTexture* b = m_pManager->LoadTexture(XString(pathB.c_str()));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(m_pTarget->CreateTexture(b));
    std::vector<GLuint> made;
    // Forces the collision the test is about: the numbers in the stale records a and c now denote
    // live textures of the new context.
    ASSERT_TRUE(MakeTextureNamed(nameA, made));
    ASSERT_TRUE(MakeTextureNamed(nameC, made));

    EXPECT_TRUE(m_pManager->ReleaseTexture(a));  // the last reference, a context current
    EXPECT_TRUE(glIsTexture(nameA)) << "the stale release deleted a texture of the new context";
    {
        XLock lock(&XgrGetReleaseLock());
        EXPECT_EQ(XgrGetReleaseList().GetSize(), 0) << "its memory is freed at once";
    }
    std::thread other([&] { EXPECT_TRUE(m_pManager->ReleaseTexture(c)); });  // no context: the list
    other.join();
    // The queue is processed on this thread, where the new context is current, so a wrongly issued
    // delete would hit the texture now called nameC.
    XgrProcessReleaseList();
    XgrProcessFreeList();
    EXPECT_TRUE(glIsTexture(nameC)) << "the release list deleted a texture of the new context";
    EXPECT_TRUE(glIsTexture(b->m_dwTexture));
    // The name of b cannot be in made, because GL does not generate a name still in use. It is
    // left to its own release.
    glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
    EXPECT_TRUE(m_pManager->ReleaseTexture(b));
}

// A second context of the share group is alive: the stale record's texture
// still exists in the group, and its release deletes it (nothing leaks).
TEST_F(XTextureManagerGLTest, AStaleRecordWhoseShareGroupLivesDeletesItsName)
{
    const HWND hOther = NewWindow(m_log, 40);
    ASSERT_NE(hOther, nullptr);
    m_pTarget->RegisterWindow(hOther);
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, false));
    // Making the second window current once gives it a context, which keeps the share group alive
    // while the first window's context is rebuilt. Each window is let go before the other is made
    // current.
    ASSERT_TRUE(m_pTarget->MakeCurrent(hOther, true));
    ASSERT_TRUE(m_pTarget->MakeCurrent(hOther, false));
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));

    tagXTexture* a = m_pManager->LoadTexture(XString(m_path.c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(m_pTarget->CreateTexture(a));
    const GLuint nameA = a->m_dwTexture;
    RebuildContext();
    ASSERT_TRUE(glIsTexture(nameA)) << "the new context shares the group's textures";
    // Here the number in the stale record still denotes its own texture, so the release must
    // delete it, unlike in the test before.
    EXPECT_TRUE(m_pManager->ReleaseTexture(a));
    EXPECT_FALSE(glIsTexture(nameA));
    // The deletion is checked again from the second context, as the name has to be gone for the
    // whole group.
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, false));
    ASSERT_TRUE(m_pTarget->MakeCurrent(hOther, true));
    EXPECT_FALSE(glIsTexture(nameA));
    ASSERT_TRUE(m_pTarget->MakeCurrent(hOther, false));
    ASSERT_TRUE(m_pTarget->DestroyWindowContext(hOther));
    Platform::DestroyWindow(hOther);
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
}

// Uploads and context rebuilds on one thread while another thread's loads
// test the same record for staleness: the record's context copy and the
// window's entry are read whole (ThreadSanitizer checks it).
using XTextureRenderThreadStaleTest = XTextureManagerGLTest;

// The alias reuses the GL fixture unchanged, while gtest lists this test under the alias's name.
TEST_F(XTextureRenderThreadStaleTest, UploadsAndRebuildsBesideTheStaleTest)
{
    const XString path(m_path.c_str());
    // Frees the context for the uploader; the loads on this thread then run without one.
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, false));
    std::atomic<bool> bDone{false};
    std::atomic<int> nUploads{0};
    std::thread uploader([&] {
        if (!m_pTarget->MakeCurrent(m_hWnd, true)) {
            ADD_FAILURE() << "no context for the uploader";
            // Must be set before this early return as well, or the loop on the main thread would
            // never end.
            bDone = true;
            return;
        }
        for (int i = 0; i < 60; ++i) {
            tagXTexture* p = m_pManager->LoadTexture(path);
            if (p == nullptr)
                continue;
            // The record may already be uploaded when the other thread's reference kept it alive
            // since the last round, so not every round counts an upload.
            if (!p->m_bUploaded && m_pTarget->CreateTexture(p))
                ++nUploads;
            m_pManager->ReleaseTexture(p);
            // Rebuilds after rounds 9, 19 and so on up to 59, six times at most: a round whose
            // load returned null skips its rebuild too.
            if (i % 10 == 9) {
                m_pTarget->MakeCurrent(m_hWnd, false);
                m_pTarget->DestroyWindowContext(m_hWnd);
                m_pTarget->RegisterWindow(m_hWnd);
                m_pTarget->MakeCurrent(m_hWnd, true);
            }
        }
        m_pTarget->MakeCurrent(m_hWnd, false);
        bDone = true;
    });
    int nTests = 0;
    // The second condition guarantees one load here even if the uploader finishes before this loop
    // starts.
    while (!bDone.load() || nTests == 0) {
        tagXTexture* q = m_pManager->LoadTexture(path);
        if (q != nullptr)
            m_pManager->ReleaseTexture(q);
        ++nTests;
    }
    uploader.join();
    EXPECT_GT(nUploads.load(), 0);
    EXPECT_GT(nTests, 0);
    ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
}

TEST(XTextureManagerGlobal, TheGraphicsRecordOwnsOneManager)
{
    // Uses no fixture, window or context: the manager has to exist as soon as the global record
    // does.
    QOVgrGlobal* g = XgrGetGlobal();
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g->m_pTextureManager, nullptr);
}

}  // namespace
}  // namespace GR
}  // namespace Veltrane::QOV
