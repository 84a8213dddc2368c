// Data-service plug-ins, their manager and the data-service global, in a host
// whose DFSDrivers/ holds the test plug-ins and entries a scan must skip or
// refuse.

#include "Source/QOVdfs/XdfsGlobal.h"

#include "Source/QOVdfs/XKLIProviderGroup.h"
#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVgr/XTexture.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "tests/Source/QOVdfs/XdfsTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace XdfsTest;

namespace {

// The plug-ins that load, in byte order of their names.
const std::vector<std::string> kLoaded = {"libXdfsA_KleOnly.so", "libXdfsColour.so", "libXdfsLower.so",
                                          "libXdfsTwinA.so", "libXdfsTwinB.so"};

// Providers from OpenKLIProvider are given up through Release, not delete. unique_ptr does not
// call its deleter on null, so a failed open can be wrapped as well.
struct ProviderRelease {
    void operator()(XKLIProviderBase* p) const { p->Release(); }
};
using ProviderPtr = std::unique_ptr<XKLIProviderBase, ProviderRelease>;

// Looked up afresh on each call, because Xfn::Uninitialize ends the record and a kept pointer
// would be stale.
tagQOVGlobal* Record() { return Xfn::GetGlobal(); }

}  // namespace

TEST(XdfsDriver, LoadsOnlyCompletePluginsThatAreRegularAndNotWorldWritable)
{
    struct Case {
        const char* file;
        bool loads, kli, kle;
    };
    // A plug-in may lack the KLI or the KLE entry point and still load, as the first two show; a
    // missing XGetDriverKey refuses it.
    const Case cases[] = {
        {"libXdfsColour.so", true, true, false},
        {"libXdfsA_KleOnly.so", true, false, true},
        {"libXdfsNoKey.so", false, false, false},
        {"libXdfsWorld.so", false, false, false},  // a copy of the colour plug-in, mode 0666
        {"x.so", false, false, false},             // not an ELF object
        {"y.so", false, false, false},             // a folder
        {"z.so", false, false, false},             // a fifo: refused without blocking
        {"dangling.so", false, false, false},
        {"none.so", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        XdfsDriver driver;
        EXPECT_EQ(driver.Load((PluginFolder() + c.file).c_str()), c.loads);
        EXPECT_EQ(driver.IsLoaded(), c.loads);
        EXPECT_EQ(driver.m_pfnOpenKLIProvider != nullptr, c.kli);
        EXPECT_EQ(driver.m_pfnOpenKLEProvider != nullptr, c.kle);
        // All eight of these entry points have to be found for a load to count; after a refused
        // load at least one is null.
        const bool required = driver.m_pfnGetManufacturer && driver.m_pfnGetDepenpenceLibary &&
                              driver.m_pfnGetDescription && driver.m_pfnGetImportExtensionList &&
                              driver.m_pfnGetExportExtensionList && driver.m_pfnIsImportSupported &&
                              driver.m_pfnIsExportSupported && driver.m_pfnGetDriverKey;
        EXPECT_EQ(required, c.loads);
        // Unload reports success even when nothing was loaded, and it clears the entry points,
        // which would otherwise point into a library no longer mapped.
        EXPECT_TRUE(driver.Unload());
        EXPECT_FALSE(driver.IsLoaded());
        EXPECT_EQ(driver.m_pfnIsImportSupported, nullptr);
        EXPECT_EQ(driver.m_pfnOpenKLIProvider, nullptr);
        EXPECT_EQ(driver.m_pfnOpenKLEProvider, nullptr);
    }
}

TEST(XdfsDriver, RefusedPluginIsNoLongerMapped)
{
    XdfsDriver driver;
    EXPECT_FALSE(driver.Load((PluginFolder() + "libXdfsNoKey.so").c_str()));
    EXPECT_FALSE(IsMapped("libXdfsNoKey.so")) << "unloaded after the missing XGetDriverKey";
    {
        // The scope ends the driver before the check that follows, because it is the destructor
        // that unloads the library.
        XdfsDriver loaded;
        ASSERT_TRUE(loaded.Load((PluginFolder() + "libXdfsTwinB.so").c_str()));
        EXPECT_TRUE(IsMapped("libXdfsTwinB.so"));
        EXPECT_EQ(DriverFile(loaded), "libXdfsTwinB.so");
    }
    EXPECT_FALSE(IsMapped("libXdfsTwinB.so")) << "deleting a loaded driver unloads its library";
    XdfsDriver empty;  // deleting an empty driver does nothing more
}

TEST(XdfsDriverManager, ScanTakesPluginsInByteOrderAndListsTheFailures)
{
    XdfsDriverManager manager;
    XString error;
    // The scan succeeds although five entries fail: failures are only reported in the text, one
    // line each in byte order.
    EXPECT_TRUE(manager.LoadDrivers(error));
    EXPECT_STREQ(error.c_str(),
                 "Error : Can't load XRSFileDriver : dangling.so \n"
                 "Error : Can't load XRSFileDriver : libXdfsNoKey.so \n"
                 "Error : Can't load XRSFileDriver : libXdfsWorld.so \n"
                 "Error : Can't load XRSFileDriver : x.so \n"
                 "Error : Can't load XRSFileDriver : z.so \n")
        << ".hidden.so, the folder y.so, the link to it yy.so and notes.txt are skipped silently";
    ASSERT_EQ(manager.GetDriverCount(), static_cast<int>(kLoaded.size()));
    // The position decides which plug-in serves a path when several accept it, so the order has to
    // be the same on each scan.
    for (int i = 0; i < manager.GetDriverCount(); ++i)
        EXPECT_EQ(DriverFile(*manager.GetDriver(i)), kLoaded[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(manager.GetDriver(-1), nullptr);
    EXPECT_EQ(manager.GetDriver(manager.GetDriverCount()), nullptr);
    EXPECT_FALSE(IsMapped("libXdfsNoKey.so"));
    EXPECT_FALSE(IsMapped(".hidden.so"));
    EXPECT_TRUE(manager.RemoveAll());
    EXPECT_EQ(manager.GetDriverCount(), 0);
    EXPECT_FALSE(manager.LoadDriver((PluginFolder() + "libXdfsNoKey.so").c_str()));
    EXPECT_TRUE(manager.LoadDriver((PluginFolder() + "libXdfsLower.so").c_str()));
    EXPECT_EQ(manager.GetDriverCount(), 1);
}

TEST(XdfsDriverManager, OpenChoosesTheFirstDriverThatAcceptsThePath)
{
    const std::string folder = TempFolder("open");
    const std::string colour = WriteColourFile(folder, "blue.xct", 3, 1, 4, 2, 5, 0, 0, 255);
    const std::string upper = WriteColourFile(folder, "RED.XCT", 3, 1, 4, 2, 5, 255, 0, 0);
    XdfsDriverManager manager;
    XString scan;
    ASSERT_TRUE(manager.LoadDrivers(scan));
    struct Case {
        std::string path;
        const char* name;   ///< provider's GetName; null: no provider
        std::string error;  ///< the error text afterwards
    };
    // The text starts as "kept" so that the test sees whether a call wrote to it: a successful
    // open and a null from the plug-in itself leave it alone, and only the two cases with no
    // driver to open the file replace it.
    const std::string kept = "kept";
    const Case cases[] = {
        {colour, nullptr, kept},  // name checked below: "Colour:" + path
        {upper, nullptr, kept},   // the colour plug-in takes any case
        {"/data/a.xtw", "TwinA", kept},
        {"/data/map.xlc", "Lower", kept},
        {"/data/MAP.XLC", nullptr, "Error : Can't find Driver for [/data/MAP.XLC] type \n"},
        {"/data/a.unknown", nullptr, "Error: Can't support this import file by this driver"},
        {folder + "missing.xct", nullptr, kept},  // the plug-in's own null, no text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        XString error = kept.c_str();
        // Support and opening can differ: /data/MAP.XLC counts as supported, yet no driver is
        // found to open it, so a true result here does not promise a provider.
        EXPECT_EQ(manager.IsImportSupported(c.path.c_str()), c.path.find("unknown") == std::string::npos);
        // Declared inside the loop and after the manager, so each provider is released while the
        // library holding its code is still loaded.
        ProviderPtr p(manager.OpenKLIProvider(c.path.c_str(), error));
        const bool expectProvider = c.name != nullptr || c.path == colour || c.path == upper;
        ASSERT_EQ(p != nullptr, expectProvider);
        if (c.name != nullptr) {
            EXPECT_STREQ(p->GetName().c_str(), c.name);
        } else if (p) {
            EXPECT_EQ(std::string(p->GetName().c_str()), "Colour:" + c.path);
        }
        EXPECT_STREQ(error.c_str(), c.error.c_str());
    }
}

TEST(XdfsDriverManager, KleOnlyPluginServesKleAndIsNeverChosenForKli)
{
    const std::string folder = TempFolder("kle");
    const std::string colour = WriteColourFile(folder, "a.xct", 0, 0, 0, 0, 0, 1, 2, 3);
    XdfsDriverManager manager;
    XString scan;
    ASSERT_TRUE(manager.LoadDrivers(scan));
    // The KLE-only plug-in has to come before the colour one, or the KLI check below would pass
    // without anything being skipped.
    ASSERT_EQ(DriverFile(*manager.GetDriver(0)), "libXdfsA_KleOnly.so") << "first in order, and it takes .xct";
    XString error;
    ProviderPtr kli(manager.OpenKLIProvider(colour.c_str(), error));
    ASSERT_NE(kli, nullptr);
    EXPECT_EQ(std::string(kli->GetName().c_str()), "Colour:" + colour) << "the colour plug-in, not the KLE one";
    // KLE providers are destroyed with plain delete, unlike the KLI ones. Both pointers are
    // declared after the manager and so go before it unloads the plug-ins.
    std::unique_ptr<XKLEProviderBase> kle(manager.OpenKLEProvider(colour.c_str(), error));
    EXPECT_NE(kle, nullptr);
    error = "";
    EXPECT_EQ(manager.OpenKLEProvider("/data/a.xtw", error), nullptr) << "the twins have no KLE entry";
    EXPECT_STREQ(error.c_str(), "Error : Can't find Driver for [/data/a.xtw] type \n");
}

TEST(XdfsGlobal, OneThroughTheRegistry)
{
    XdfsGlobal* pGlobal = XdfsGetGlobal();
    ASSERT_NE(pGlobal, nullptr);
    // GetGlobalDFS only looks the global up, as its null after a release shows further down, while
    // XdfsGetGlobal creates a missing one.
    EXPECT_EQ(GetGlobalDFS(), pGlobal);
    EXPECT_EQ(XdfsGetGlobal(), pGlobal);
    ASSERT_NE(pGlobal->GetDriverManager(), nullptr);
    EXPECT_EQ(pGlobal->GetDriverManager()->GetDriverCount(), static_cast<int>(kLoaded.size()));
    ASSERT_NE(Record(), nullptr);
    // The data services enter their release function in the process record, and through this slot
    // Xfn::Uninitialize ends them.
    EXPECT_EQ(Record()->m_pfnShutdown[QOV_SHUTDOWN_DFS], &XdfsReleaseGlobal);
    XString error;
    EXPECT_TRUE(Xdfs::Initialize(error)) << "a second initialisation keeps the one global";
    EXPECT_EQ(XdfsGetGlobal(), pGlobal);
    EXPECT_TRUE(error.IsEmpty());
}

TEST(XdfsGlobal, ReleaseUnloadsAndALaterCallLoadsAgain)
{
    XdfsGlobal* pFirst = XdfsGetGlobal();
    ASSERT_NE(pFirst, nullptr);
    // The texture cacher ends with the data services.
    const std::string folder = TempFolder("release");
    const GR::XTexturePtr tex(GR::XgrCreateTexture(4, 4, GR::kTextureRGBA, nullptr, 64, false, 1, 0x812F));
    ASSERT_NE(tex, nullptr);
    ASSERT_TRUE(XTextureCacher::AddTexture(folder.c_str(), (folder + "t.xtx").c_str(), tex.get()));
    // The cacher has to exist before the release, or finding none afterwards would prove nothing.
    EXPECT_NE(XTextureCacher::GetInstance(), nullptr);

    XdfsReleaseGlobal();
    EXPECT_EQ(GetGlobalDFS(), nullptr);
    // A library stays mapped while a driver still holds it, so this shows that the release left no
    // driver behind.
    for (const std::string& file : kLoaded)
        EXPECT_FALSE(IsMapped(file)) << file;
    EXPECT_EQ(Record()->m_pfnShutdown[QOV_SHUTDOWN_DFS], nullptr);
    EXPECT_EQ(XTextureCacher::GetInstance(), nullptr);
    XdfsReleaseGlobal();  // a second release has nothing to do and makes nothing

    // The new global may get the old one's address, so the test compares the driver count and the
    // hook and not the pointers.
    XdfsGlobal* pSecond = XdfsGetGlobal();
    ASSERT_NE(pSecond, nullptr);
    ASSERT_NE(pSecond->GetDriverManager(), nullptr);
    EXPECT_EQ(pSecond->GetDriverManager()->GetDriverCount(), static_cast<int>(kLoaded.size()));
    EXPECT_EQ(Record()->m_pfnShutdown[QOV_SHUTDOWN_DFS], &XdfsReleaseGlobal);

    // The process record's teardown runs the hook.
    Xfn::Uninitialize();
    EXPECT_EQ(GetGlobalDFS(), nullptr);
    ASSERT_NE(XdfsGetGlobal(), nullptr) << "a new record and a new global";
    EXPECT_EQ(XdfsGetGlobal()->GetDriverManager()->GetDriverCount(), static_cast<int>(kLoaded.size()));
    EXPECT_EQ(Record()->m_pfnShutdown[QOV_SHUTDOWN_DFS], &XdfsReleaseGlobal);
}

TEST(XdfsGlobalThreads, EightFirstCallersGetOneGlobal)
{
    XdfsReleaseGlobal();
    // Round 0 races XdfsGetGlobal and round 1 races Xdfs::Initialize. Each round begins with a
    // release, so that the threads meet with no global in place.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "XdfsGetGlobal" : "Initialize");
        XdfsReleaseGlobal();
        constexpr int kThreads = 8;
        // The latch holds each thread until all eight have arrived, so the first calls overlap as
        // far as the scheduler allows.
        std::latch start(kThreads);
        std::vector<XdfsGlobal*> seen(kThreads, nullptr);
        // The elements are int and not bool: each thread writes its own one without a lock, and a
        // vector of bool packs neighbours into shared words.
        std::vector<int> ok(kThreads, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                if (round == 0) {
                    seen[static_cast<size_t>(i)] = XdfsGetGlobal();
                } else {
                    XString error;
                    ok[static_cast<size_t>(i)] = Xdfs::Initialize(error);
                    seen[static_cast<size_t>(i)] = static_cast<XdfsGlobal*>(GetGlobalDFS());
                }
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_NE(seen[0], nullptr);
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(seen[static_cast<size_t>(i)], seen[0]) << i;
            if (round == 1) {
                EXPECT_TRUE(ok[static_cast<size_t>(i)]) << i;
            }
        }
        EXPECT_EQ(seen[0]->GetDriverManager()->GetDriverCount(), static_cast<int>(kLoaded.size()))
            << "one scan: a second would have loaded every plug-in twice";
    }
}

TEST(XdfsLocale, HostLocaleIsUnchangedByEveryOperation)
{
    // The locale is a setting of the whole process, and de_DE writes a decimal comma, so code that
    // switches to another locale to read or write numbers would show up if it did not switch back.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (locales)";
    // Copied into a string because a later setlocale call may overwrite the text the pointer leads
    // to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::string folder = TempFolder("locale");
    const std::string colour = WriteColourFile(folder, "a.xct", 3, 1, 4, 2, 5, 9, 8, 7);
    auto unchanged = [&](const char* what) { EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before) << what; };

    // Ends any global left by earlier tests, so that the next call does the whole plug-in scan
    // under the German locale.
    XdfsReleaseGlobal();
    unchanged("release");
    ASSERT_NE(XdfsGetGlobal(), nullptr);
    unchanged("first XdfsGetGlobal");
    XdfsDriverManager* pManager = XdfsGetGlobal()->GetDriverManager();
    EXPECT_TRUE(pManager->IsImportSupported("/data/MAP.XLC"));
    unchanged("IsImportSupported");
    XString error;
    EXPECT_EQ(pManager->OpenKLIProvider("/data/MAP.XLC", error), nullptr);
    unchanged("OpenKLIProvider");
    // Providers of a plug-in must not outlive its library: released here.
    EXPECT_NE(ProviderPtr(pManager->OpenKLIProvider(colour.c_str(), error)), nullptr);
    delete pManager->OpenKLEProvider(colour.c_str(), error);
    unchanged("OpenKLEProvider");
    {
        // The group is confined to this scope so that the providers it holds are gone before the
        // release below unloads their library.
        XKLIProviderGroup group("g");
        EXPECT_TRUE(group.AddDriverProvider("a", colour.c_str(), false, ""));
        unchanged("AddDriverProvider");
        EXPECT_TRUE(group.SaveCapabilities((folder + "caps.xml").c_str()));
        unchanged("SaveCapabilities");
    }
    XdfsReleaseGlobal();
    unchanged("release");
    // "C" is the locale a program starts in, so tests that run later in this process find the
    // usual one.
    std::setlocale(LC_ALL, "C");
}
