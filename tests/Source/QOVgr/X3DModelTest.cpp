// 3-D models from plug-ins: the driver manager over a plug-in folder of real
// libraries (A reads abc and xyz, B abc, C lacks an entry point, junk.so is
// no library), and the model manager sharing models by key, disposing of
// them before the plug-ins go, and serialising concurrent first loads.
#include "Source/QOVgr/X3DModelDriver.h"
#include "Source/QOVgr/X3DModelResourceManager.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XGlobal.h"

#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/TestTemp.h"

namespace Veltrane::QOV::GR {
namespace {

namespace fs = std::filesystem;

fs::path TempRoot()
{
    return QovTest::ProcessFolder("models");
}

// A host folder whose ModelDrivers/ holds the named plug-ins (copied from the
// build) and the extra entries; the process record's executable folder points
// at it while the object lives.
class XHostFolder {
public:
    XHostFolder(const std::string& name, const std::vector<std::string>& drivers)
        : m_root(TempRoot() / name), m_saved(Xfn::GetGlobal()->m_strModulePath)
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root / "ModelDrivers");
        for (const std::string& d : drivers)
            fs::copy_file(fs::path(QOV_MODEL_DRIVER_DIR) / d, m_root / "ModelDrivers" / d);
        Xfn::GetGlobal()->m_strModulePath = (m_root.string() + "/").c_str();
    }
    ~XHostFolder()
    {
        Xfn::GetGlobal()->m_strModulePath = m_saved;
        fs::remove_all(m_root);
    }
    fs::path Drivers() const { return m_root / "ModelDrivers"; }

private:
    fs::path m_root;
    XString m_saved;
};

// Whether a library of that file name is mapped in the process.
bool IsMapped(const std::string& fileName)
{
    struct tagFind {
        std::string name;
        bool found = false;
    } find{fileName};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* f = static_cast<tagFind*>(data);
            if (info->dlpi_name != nullptr && fs::path(info->dlpi_name).filename() == f->name)
                f->found = true;
            return 0;
        },
        &find);
    return find.found;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(X3DModelDriverManager, PluginFolderAsATable)
{
    XHostFolder host("table", {"A.so", "B.so", "C.so"});
    std::ofstream(host.Drivers() / "junk.so") << "not a library";
    fs::copy_file(host.Drivers() / "A.so", host.Drivers() / ".hidden.so");
    fs::create_directories(host.Drivers() / "sub.so");
    fs::copy_file(host.Drivers() / "B.so", host.Drivers() / "sub.so" / "D.so");

    X3DModelDriverManager m;
    XString strError;
    ASSERT_TRUE(m.Initialize(strError));
    EXPECT_EQ(m.GetDriverCount(), 2) << "A and B";
    const std::string text = static_cast<const char*>(strError);
    EXPECT_NE(text.find("Error : Can't load X3DModelDriver : C.so \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Error : Can't load X3DModelDriver : junk.so \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_EQ(text.find("sub"), std::string::npos) << text;
    EXPECT_FALSE(IsMapped("C.so")) << "a refused plug-in is unloaded again";

    struct Case {
        const char* path;
        const char* made;   // the plug-in that loads it, or null
        const char* error;  // the error text then
    } const cases[] = {
        {"MODEL.ABC", "A", ""},  // offered as "abc"; A comes first in name order
        {"dir.v2/x.xyz", "A", ""},
        {"model", nullptr, "Error : Can't find Driver for [] type \n"},
        {"x.obj", nullptr, "Error : Can't find Driver for [obj] type \n"},
        {"broken.abc", nullptr, "Error : A can't read the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        XString err = "earlier text";
        X3DModel* p = m.Load3DModel(c.path, err, false);
        EXPECT_EQ(p != nullptr, c.made != nullptr);
        if (p != nullptr) {
            p->Ref();
            p->Release();
        } else {
            EXPECT_STREQ(static_cast<const char*>(err), c.error);
        }
    }
    EXPECT_EQ(m.FindDriver("ABC"), m.FindDriver("abc"));
    EXPECT_EQ(m.FindDriver("xyz"), m.m_arrDrivers.GetAt(0));
    m.UnloadDrivers();
    EXPECT_FALSE(IsMapped("A.so"));
    XString err;
    EXPECT_EQ(m.Load3DModel("x.abc", err, false), nullptr);
    EXPECT_STREQ(static_cast<const char*>(err), "Error: Invalid XProcHubHandle param");
}

TEST(X3DModelDriverManager, EmptyOrMissingFolderLoadsNothing)
{
    XHostFolder host("empty", {});
    X3DModelDriverManager m;
    XString strError;
    ASSERT_TRUE(m.Initialize(strError));
    EXPECT_EQ(m.GetDriverCount(), 0);
    EXPECT_TRUE(strError.IsEmpty());
    fs::remove_all(host.Drivers());
    X3DModelDriverManager missing;
    ASSERT_TRUE(missing.Initialize(strError));
    XString err;
    EXPECT_EQ(missing.Load3DModel("x.abc", err, false), nullptr);
    EXPECT_STREQ(static_cast<const char*>(err), "Error : Can't find Driver for [abc] type \n");
}

class X3DModelManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = TempRoot() / "model-events.log";
        fs::create_directories(m_log.parent_path());
        fs::remove(m_log);
        ::setenv("QOV_TEST_MODEL_LOG", m_log.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QOV_TEST_MODEL_LOG"); }
    fs::path m_log;
};

TEST_F(X3DModelManagerTest, SharingByKeyAndDisposal)
{
    XHostFolder host("manager", {"A.so", "B.so"});
    auto* m = new X3DModelResourceManager;
    X3DModel* a = m->LoadModel("one.abc", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetReferCount(), 1);
    EXPECT_EQ(m->LoadModel("one.abc", false), a);
    EXPECT_EQ(a->GetReferCount(), 2);
    X3DModel* w = m->LoadModel("one.abc", true);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, a) << "without materials it is another model";
    EXPECT_EQ(m->FindModel("one.abc", true), w);
    EXPECT_TRUE(m->ReleaseModel(X3DModelResourceManager::MakeKey("one.abc", true)));
    EXPECT_EQ(m->FindModel("never.abc", false), nullptr) << "finding loads nothing";
    EXPECT_FALSE(m->AddModel("x.abc", nullptr, false));
    EXPECT_TRUE(m->ReleaseModel(a));
    EXPECT_TRUE(m->ReleaseModel(a));
    EXPECT_FALSE(m->ReleaseModel(a)) << "deleted with its last reference";
    EXPECT_FALSE(m->ReleaseModel(static_cast<X3DModel*>(nullptr)));
    EXPECT_NE(ReadAll(m_log).find("A deleted one.abc\n"), std::string::npos) << ReadAll(m_log);
    EXPECT_EQ(m->LoadModel("none.obj", false), nullptr);
    // Destroying the manager disposes of the models still filed (w holds
    // one reference) before the plug-ins are unloaded.
    EXPECT_TRUE(IsMapped("A.so"));
    delete m;
    EXPECT_NE(ReadAll(m_log).find("A destroyed one.abc w/o\n"), std::string::npos) << ReadAll(m_log);
    EXPECT_FALSE(IsMapped("A.so"));
    EXPECT_FALSE(IsMapped("B.so"));
}

// AddModel over a key whose model others still held took the model off
// both maps: their releases by pointer failed, it was never deleted, and the
// manager's end did not dispose of it before its plug-in was unloaded.
TEST_F(X3DModelManagerTest, AReplacedModelOthersHoldStaysReachable)
{
    XHostFolder host("replace", {"A.so"});
    auto* m = new X3DModelResourceManager;
    X3DModel* a = m->LoadModel("one.abc", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m->FindModel("one.abc", false), a);  // a second holder
    X3DModel* b = m->LoadModel("two.abc", false);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(m->AddModel("one.abc", b, false));  // the key names b now
    EXPECT_EQ(m->FindModel("one.abc", false), b);
    EXPECT_TRUE(m->ReleaseModel(b));
    EXPECT_EQ(a->GetReferCount(), 1) << "the manager's reference went back";
    EXPECT_TRUE(m->ReleaseModel(a)) << "the holder's release of the replaced model";
    EXPECT_NE(ReadAll(m_log).find("A deleted one.abc\n"), std::string::npos) << ReadAll(m_log);
    EXPECT_FALSE(m->ReleaseModel(a));

    // Held at the manager's end: disposed of while the plug-in is loaded.
    X3DModel* c = m->LoadModel("three.abc", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m->FindModel("three.abc", false), c);
    ASSERT_TRUE(m->AddModel("three.abc", b, false));
    EXPECT_EQ(c->GetReferCount(), 1);
    delete m;
    EXPECT_NE(ReadAll(m_log).find("A destroyed three.abc\n"), std::string::npos) << ReadAll(m_log);
    EXPECT_FALSE(IsMapped("A.so"));
}

TEST_F(X3DModelManagerTest, LoadFailuresReachTheLogFile)
{
    XHostFolder host("log", {"A.so"});
    const std::string strLog = (TempRoot() / "model-manager.log").string();
    std::remove(strLog.c_str());
    ::setenv("XTRACESINK_LOG", strLog.c_str(), 1);
    const XString module = Xfn::GetGlobal()->m_strModulePath;
    Xfn::Uninitialize();  // the next record loads the log writer afresh, writing to that file
    Xfn::GetGlobal()->m_strModulePath = module;
    {
        X3DModelResourceManager m;
        EXPECT_EQ(m.LoadModel("x.obj", false), nullptr);
        EXPECT_EQ(m.LoadModel("broken.abc", false), nullptr);
    }
    Xfn::Uninitialize();  // closes the file
    ::unsetenv("XTRACESINK_LOG");
    Xfn::GetGlobal()->m_strModulePath = module;
    const std::string text = ReadAll(strLog);
    EXPECT_NE(text.find("X3DModelResourceManager:49\tVeltrane::QOV::GR::X3DModelResourceManager::LoadModel\t"
                        "Error : Can't find Driver for [obj] type "), std::string::npos) << text;
    EXPECT_NE(text.find("X3DModelResourceManager:49\tVeltrane::QOV::GR::X3DModelResourceManager::LoadModel\t"
                        "Error : A can't read the file"), std::string::npos) << text;
    std::remove(strLog.c_str());
}

TEST_F(X3DModelManagerTest, EightFirstLoadsOfOnePathShareOneModel)
{
    XHostFolder host("threads", {"A.so"});
    {
        X3DModelResourceManager m;
        std::vector<X3DModel*> got(8, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                got[static_cast<size_t>(i)] = m.LoadModel("shared.abc", false);
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        ASSERT_NE(got[0], nullptr);
        for (X3DModel* p : got)
            EXPECT_EQ(p, got[0]);
        EXPECT_EQ(got[0]->GetReferCount(), 8);
        for (X3DModel* p : got)
            EXPECT_TRUE(m.ReleaseModel(p));
        EXPECT_EQ(m.FindModel("shared.abc", false), nullptr);
    }
    // Every model made was deleted once: the filed one and each spare load.
    const std::string events = ReadAll(m_log);
    size_t made = 0, deleted = 0;
    for (size_t at = 0; (at = events.find("made", at)) != std::string::npos; ++at)
        ++made;
    for (size_t at = 0; (at = events.find("deleted", at)) != std::string::npos; ++at)
        ++deleted;
    EXPECT_GE(made, 1u);
    EXPECT_EQ(made, deleted) << events;
}

}  // namespace
}  // namespace Veltrane::QOV::GR
