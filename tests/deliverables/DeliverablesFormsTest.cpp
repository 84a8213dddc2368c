// A host linking both libraries: the foundation's Close(true) closes the map
// library's open forms, through the hook libNXTacchart installs at its load.
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/Forms.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Veltrane::NQOV;
using namespace Veltrane::NQOV::NXTacchart;

TEST(DeliverablesForms, CloseWithAllWindowsClosesEveryOpenForm) {
    QOV_REQUIRE_DISPLAY();
    XForm first;
    XForm second;
    first.SetLocation({40, 40});
    second.SetLocation({400, 40});
    XControl panel;
    ASSERT_TRUE(panel.SetParent(&first));
    std::vector<std::string> closed;
    // The handlers append to one list, so it records the order of closing as well as the fact.
    first.FormClosed.Add([&](XForm&, const EventArgs&) { closed.push_back("first"); });
    second.FormClosed.Add([&](XForm&, const EventArgs&) { closed.push_back("second"); });
    first.Show();
    second.Show();
    Application::DoEvents();
    ASSERT_EQ(Application::OpenForms(), (std::vector<XForm*>{&first, &second}));
    // Asking for the handle makes sure the panel has a real window before the close, so its
    // disposal covers a live child window.
    const HWND hPanel = panel.GetHandle();
    ASSERT_NE(hPanel, nullptr);

    // The forms and the panel are local objects, so closing ends their windows while the objects
    // stay readable for the IsDisposed checks below.
    Xfn::Close(true);
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(first.IsDisposed());
    EXPECT_TRUE(second.IsDisposed());
    EXPECT_TRUE(panel.IsDisposed()) << "with the forms their controls";
    EXPECT_TRUE(Application::OpenForms().empty());
}

}  // namespace
