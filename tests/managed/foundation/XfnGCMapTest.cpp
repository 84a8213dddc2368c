#include "managed/foundation/Xfn.h"

#include "foundation/XObject.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Veltrane::NQOV;
using QovTest::WaitUntil;

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kGiB = 0x40000000;

// Everything that happened, in order: console lines and releases.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(std::string s)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    int Count(const std::string& s)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(lines.begin(), lines.end(), s));
    }
};

class FakeScene final : public IXSceneObject {
public:
    FakeScene(std::string cls, std::string name, Log* log) : m_class(std::move(cls)), m_name(std::move(name)), m_log(log) {}
    ~FakeScene() override = default;
    void AddRef() override { ++refs; }
    std::string GetClassName() const override { return m_class; }
    void Release() override
    {
        const int left = --refs;
        if (left < 0) negative = true;
        if (m_log != nullptr) m_log->Add("release " + m_name);
        if (left == 0 && onLastRelease) onLastRelease();
    }
    int32_t GetRefCount() const override { return refs.load(); }

    std::atomic<int> refs{0};
    std::atomic<bool> negative{false};
    std::function<void()> onLastRelease;

private:
    std::string m_class, m_name;
    Log* m_log;
};

// A foundation object that logs its deletion.
class Counted : public Veltrane::QOV::XObject {
public:
    Counted(std::string name, Log* log) : m_name(std::move(name)), m_log(log) {}
    ~Counted() override
    {
        if (m_log != nullptr) m_log->Add("delete " + m_name);
    }

private:
    std::string m_name;
    Log* m_log;
};

// A clock that ticks when the test says so.
class StepClock final : public IXGCMapClock {
public:
    void WaitTick(const std::atomic<bool>& stop) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_cv.notify_all();
        const uint64_t start = m_now;
        ++m_waiting;
        m_cv.wait(lock, [&] { return stop.load() || m_now > start; });
        --m_waiting;
    }
    /// Cleaners inside WaitTick now.
    int Waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void Wake() override
    {
        std::lock_guard lock(m_mutex);
        m_cv.notify_all();
    }
    uint64_t GetPrivateMemory() override
    {
        ++probes;
        return memory.load();
    }
    /// Waits until a cleaner has entered WaitTick n times in all.
    bool WaitForWaits(uint64_t n, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_waits >= n; });
    }
    /// One tick; true once the cleaner is back waiting for the next.
    bool Step(std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        const uint64_t target = m_waits + 1;
        ++m_now;
        m_cv.notify_all();
        return m_cv.wait_for(lock, timeout, [&] { return m_waits >= target; });
    }

    std::atomic<uint64_t> memory{0};
    std::atomic<int> probes{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_now = 0;
    uint64_t m_waits = 0;
    int m_waiting = 0;
};

// The release maps' stop flags never clear, so each scenario runs in a
// fresh process of its own, with the step clock and the console captured.
struct Scenario {
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    Log log;
    Scenario()
    {
        alarm(120);  // a hang fails the child instead of the whole run
        Xfn::SetGCMapClock(clock);
        Xfn::SetConsoleWriter([this](const std::string& line) { log.Add(line); });
    }
};

void RunAlone(const std::function<void()>& body)
{
    // QOV_GCMAP_INLINE=1 runs the scenario in the test's own process, to
    // see its failures (run one test at a time then).
    if (const char* inl = std::getenv("QOV_GCMAP_INLINE"); inl != nullptr && inl[0] == '1') {
        body();
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Steps the clock `ticks` times and returns the intervals (in ticks) between
// the console lines `line`, the first counted from the start.
std::vector<int> CleanIntervals(Scenario& s, const std::string& line, int ticks)
{
    std::vector<int> intervals;
    int last = 0;
    int seen = s.log.Count(line);
    for (int t = 1; t <= ticks; ++t) {
        if (!s.clock->Step()) {
            ADD_FAILURE() << "the cleaner did not come back at tick " << t;
            break;
        }
        const int now = s.log.Count(line);
        if (now != seen) {
            intervals.push_back(t - last);
            last = t;
            seen = now;
        }
    }
    return intervals;
}

}  // namespace

TEST(HostXfnGCMap, AddingTwiceAddsOneReference)
{
    RunAlone([] {
        Scenario s;
        FakeScene scene("XScene", "scene", &s.log), node("XNode", "node", &s.log);
        Xfn::AddToGCMapSC(&scene);
        Xfn::AddToGCMapSC(&scene);
        Xfn::AddToGCMapSC(&node);
        Xfn::AddToGCMapSC(&node);
        Xfn::AddToGCMapSC(nullptr);
        EXPECT_EQ(scene.refs.load(), 1);
        EXPECT_EQ(node.refs.load(), 1);
        EXPECT_TRUE(Xfn::LookupGCMapSC(&scene));
        EXPECT_TRUE(Xfn::LookupGCMapSC(&node));
        EXPECT_FALSE(Xfn::LookupGCMapSC(nullptr));
        EXPECT_FALSE(Xfn::LookupGCMapVC(&node)) << "the VC containers do not exist";
        Xfn::EmptyGCMapSC();
        EXPECT_EQ(scene.refs.load(), 0);
        EXPECT_EQ(node.refs.load(), 0);
        EXPECT_FALSE(Xfn::LookupGCMapSC(&scene));
    });
}

TEST(HostXfnGCMap, CleanReleasesOnlyWhatNobodyElseHolds)
{
    RunAlone([] {
        Scenario s;
        auto* held = new Counted("held", &s.log);
        auto* loose = new Counted("loose", &s.log);
        held->Ref();  // the outside holder
        Xfn::AddToGCMapFTGeom(held);
        Xfn::AddToGCMapFTGeom(loose);
        EXPECT_EQ(held->GetReferCount(), 2);
        Xfn::CleanGCMapFT();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"Run CleanGCMapFT", "delete loose"}));
        EXPECT_TRUE(Xfn::LookupGCMapFT(held));
        EXPECT_FALSE(Xfn::LookupGCMapFT(loose)) << "a released geometry is no longer found";
        held->Release();
        Xfn::CleanGCMapFT();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"Run CleanGCMapFT", "delete held"}));
        EXPECT_FALSE(Xfn::LookupGCMapFT(held));
        Xfn::EmptyGCMapFT();
    });
}

TEST(HostXfnGCMap, RemoveHandsTheReferenceToTheCaller)
{
    RunAlone([] {
        Scenario s;
        auto* layer = new Counted("layer", &s.log);
        Xfn::AddToGCMapVC(layer, -1);
        EXPECT_EQ(layer->GetReferCount(), 1);
        Xfn::RemoveFromGCMapVC(layer);
        EXPECT_EQ(layer->GetReferCount(), 1) << "the count is unchanged";
        EXPECT_FALSE(Xfn::LookupGCMapVC(layer));
        Xfn::CleanGCMapVC();
        EXPECT_EQ(s.log.Count("delete layer"), 0);
        Xfn::EmptyGCMapVC();
        EXPECT_FALSE(Xfn::LookupGCMapVC(layer)) << "after Empty nothing is found";
        layer->Release();
        EXPECT_EQ(s.log.Count("delete layer"), 1);
    });
}

// Each kind cleans its containers in its order and writes its line before
// the dictionary; Empty releases everything (scenes: the list first).
TEST(HostXfnGCMap, CleanAndEmptyOrders)
{
    RunAlone([] {
        Scenario s;
        FakeScene scene("XScene", "scene", &s.log), node("XNode", "node", &s.log);
        Xfn::AddToGCMapSC(&scene);
        Xfn::AddToGCMapSC(&node);
        Xfn::CleanGCMapSC();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"Run CleanGCMapSC", "release node", "release scene"}));

        Xfn::AddToGCMapVC(new Counted("obj", &s.log), 7);
        Xfn::AddToGCMapVC(new Counted("layer", &s.log), -1);
        Xfn::AddToGCMapVC(new Counted("base", &s.log), -2);
        Xfn::CleanGCMapVC();
        EXPECT_EQ(s.log.Take(),
                  (std::vector<std::string>{"delete base", "delete layer", "Run CleanGCMapVC", "delete obj"}));

        Xfn::AddToGCMapFTGeom(new Counted("geom", &s.log));
        Xfn::AddToGCMapFTFeature(new Counted("feature", &s.log));
        Xfn::AddToGCMapFTLayer(new Counted("ftlayer", &s.log));
        Xfn::AddToGCMapFTDataSource(new Counted("source", &s.log));
        Xfn::CleanGCMapFT();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"delete source", "delete ftlayer", "delete feature",
                                                          "Run CleanGCMapFT", "delete geom"}));

        FakeScene held("XScene", "held scene", &s.log), heldNode("XNode", "held node", &s.log);
        held.AddRef();
        heldNode.AddRef();
        Xfn::AddToGCMapSC(&heldNode);
        Xfn::AddToGCMapSC(&held);
        Xfn::EmptyGCMapSC();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"release held scene", "release held node"}))
            << "Empty releases whatever the count, without a console line";
        EXPECT_EQ(held.refs.load(), 1);
        Xfn::EmptyGCMapVC();
        Xfn::EmptyGCMapFT();
        Xfn::CleanGCMapSC();  // no containers: nothing, no line
        EXPECT_TRUE(s.log.Take().empty());
    });
}

TEST(HostXfnGCMap, GenericMapOwnsItsObjects)
{
    RunAlone([] {
        Scenario s;
        auto* a = new Counted("a", &s.log);
        auto* b = new Counted("b", &s.log);
        Xfn::AddToGCMapGeneric(a);
        Xfn::AddToGCMapGeneric(a);
        Xfn::AddToGCMapGeneric(b);
        EXPECT_EQ(a->GetReferCount(), 0) << "no reference is added";
        EXPECT_TRUE(Xfn::LookupGCMapGeneric(a));
        Xfn::RemoveFromGCMapGeneric(b);
        EXPECT_FALSE(Xfn::LookupGCMapGeneric(b));
        Xfn::EmptyGCMapGeneric();
        EXPECT_EQ(s.log.Take(), (std::vector<std::string>{"delete a"})) << "deleted once, b was handed back";
        EXPECT_FALSE(Xfn::LookupGCMapGeneric(a));
        delete b;
    });
}

// Below 1 GiB: the first clean after 31 ticks, each later interval one
// tick longer, settling at 301 once the period reaches its cap of 300.
TEST(HostXfnGCMap, ScheduleBelowOneGiB)
{
    RunAlone([] {
        Scenario s;
        s.clock->memory = kGiB - 1;
        FakeScene node("XNode", "node", &s.log);
        node.AddRef();  // held: the cleans find nothing to release
        Xfn::AddToGCMapSC(&node);
        ASSERT_TRUE(s.clock->WaitForWaits(1));
        std::vector<int> expected;
        int total = 0;
        for (int i = 31; i <= 300; ++i) expected.push_back(i), total += i;
        for (int i = 0; i < 3; ++i) expected.push_back(301), total += 301;
        EXPECT_EQ(CleanIntervals(s, "Run CleanGCMapSC", total), expected);
        EXPECT_EQ(node.refs.load(), 2);
        Xfn::EmptyGCMapSC();  // ends the cleaner at once
        EXPECT_EQ(node.refs.load(), 1);
    });
}

// Above 1 GiB a clean every 11 ticks, the period stepping back toward 30;
// at exactly 1 GiB the period stays.
TEST(HostXfnGCMap, ScheduleUnderMemoryPressure)
{
    RunAlone([] {
        Scenario s;
        Xfn::AddToGCMapVC(new Counted("held", nullptr), 0);
        ASSERT_TRUE(s.clock->WaitForWaits(1));
        // Three cleans below the threshold raise the period to 33.
        EXPECT_EQ(CleanIntervals(s, "Run CleanGCMapVC", 31 + 32 + 33), (std::vector<int>{31, 32, 33}));
        s.clock->memory = kGiB + 1;
        EXPECT_EQ(CleanIntervals(s, "Run CleanGCMapVC", 55), (std::vector<int>{11, 11, 11, 11, 11}));
        // The period came back 33 -> 32 -> 31 -> 30 and stayed.
        s.clock->memory = kGiB;
        EXPECT_EQ(CleanIntervals(s, "Run CleanGCMapVC", 93), (std::vector<int>{31, 31, 31}));
        s.clock->memory = 0;
        EXPECT_EQ(CleanIntervals(s, "Run CleanGCMapVC", 31 + 32), (std::vector<int>{31, 32}));
        Xfn::EmptyGCMapVC();
    });
}

TEST(HostXfnGCMap, DisablingEndsTheCleaner)
{
    RunAlone([] {
        Scenario s;
        FakeScene node("XNode", "node", &s.log);
        Xfn::AddToGCMapSC(&node);
        ASSERT_TRUE(s.clock->WaitForWaits(1));
        ASSERT_TRUE(s.clock->Step());
        EXPECT_EQ(s.clock->Waiting(), 1);
        const int probes = s.clock->probes.load();
        Xfn::SetEnableAutoGCMapSC(false);
        EXPECT_FALSE(Xfn::GetEnableAutoGCMapSC());
        EXPECT_TRUE(WaitUntil([&] { return s.clock->Waiting() == 0; })) << "the cleaner leaves its wait at once";
        Xfn::SetEnableAutoGCMapSC(true);
        EXPECT_FALSE(s.clock->Step(300ms)) << "no further round: switching on again restarts nothing";
        EXPECT_EQ(s.clock->probes.load(), probes);
        Xfn::CleanGCMapSC();  // explicit cleans still work
        EXPECT_EQ(node.refs.load(), 0);
        Xfn::EmptyGCMapSC();
    });
}

TEST(HostXfnGCMap, DisabledBeforeTheFirstAddStartsNoCleaner)
{
    RunAlone([] {
        Scenario s;
        Xfn::SetEnableAutoGCMapFT(false);
        Xfn::AddToGCMapFTLayer(new Counted("layer", &s.log));
        EXPECT_FALSE(s.clock->WaitForWaits(1, 200ms));
        EXPECT_EQ(s.clock->probes.load(), 0);
        Xfn::CleanGCMapFT();
        EXPECT_EQ(s.log.Count("delete layer"), 1);
        Xfn::EmptyGCMapFT();
    });
}

// The stop flag stays set after Empty: an add makes new containers and a
// cleaner that ends at once, without a round.
TEST(HostXfnGCMap, AddAfterEmptyStartsACleanerThatEndsAtOnce)
{
    RunAlone([] {
        Scenario s;
        FakeScene first("XNode", "first", &s.log), second("XNode", "second", &s.log);
        Xfn::AddToGCMapSC(&first);
        ASSERT_TRUE(s.clock->WaitForWaits(1));
        Xfn::EmptyGCMapSC();
        EXPECT_EQ(s.clock->Waiting(), 0) << "Empty ended the cleaner at once";
        const int probesBefore = s.clock->probes.load();
        Xfn::AddToGCMapSC(&second);
        EXPECT_TRUE(Xfn::LookupGCMapSC(&second));
        EXPECT_FALSE(s.clock->WaitForWaits(2, 200ms)) << "the new cleaner never waits for a tick";
        EXPECT_EQ(s.clock->probes.load(), probesBefore) << "the new cleaner ran no round";
        Xfn::EmptyGCMapSC();
        EXPECT_EQ(second.refs.load(), 0);
    });
}

// A release may come back into the map, also from another thread it waits
// for: the container's lock is not held while it runs.
TEST(HostXfnGCMap, ReleaseMayComeBackIntoTheMap)
{
    RunAlone([] {
        Scenario s;
        FakeScene other("XNode", "other", &s.log), node("XNode", "node", &s.log);
        std::atomic<bool> found{false};
        node.onLastRelease = [&] {
            std::thread t([&] {
                Xfn::AddToGCMapSC(&other);
                found = Xfn::LookupGCMapSC(&other);
            });
            t.join();
        };
        Xfn::AddToGCMapSC(&node);
        Xfn::CleanGCMapSC();
        EXPECT_TRUE(found.load());
        EXPECT_EQ(node.refs.load(), 0);
        other.onLastRelease = [&] { Xfn::LookupGCMapSC(&node); };
        Xfn::EmptyGCMapSC();
        EXPECT_EQ(other.refs.load(), 0);
    });
}

// Remove and Clean racing: each entry's reference goes to exactly one of
// them, never to both.
TEST(HostXfnGCMap, RemoveRacingCleanNeverReleasesTwice)
{
    RunAlone([] {
        Scenario s;
        Xfn::SetEnableAutoGCMapSC(false);
        std::vector<std::unique_ptr<FakeScene>> objects;
        for (int i = 0; i < 2000; ++i) objects.push_back(std::make_unique<FakeScene>("XNode", "n", nullptr));
        std::atomic<bool> done{false};
        std::thread cleaner([&] {
            while (!done) Xfn::CleanGCMapSC();
        });
        for (auto& o : objects) {
            Xfn::AddToGCMapSC(o.get());
            if (Xfn::LookupGCMapSC(o.get())) {
                Xfn::RemoveFromGCMapSC(o.get());
                // Whoever got the reference releases it; a removal that came
                // too late finds nothing and the clean has released it.
            }
        }
        done = true;
        cleaner.join();
        Xfn::EmptyGCMapSC();
        for (auto& o : objects) {
            EXPECT_FALSE(o->negative.load());
            ASSERT_GE(o->refs.load(), 0);
            if (o->refs.load() == 1) o->Release();  // the reference a Remove handed out
            EXPECT_EQ(o->refs.load(), 0);
        }
    });
}
