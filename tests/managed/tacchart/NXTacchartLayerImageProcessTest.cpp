// The image-process layer facade: its answers before Initialize, its native
// layer and composite manager after it (adds that the manager refuses are
// refused), the demo's raster composite drawn in a panel's capture with its
// own colour key, the shader controls once the layer has drawn, and a facade
// and manager that outlive the panel's native view.

#include "managed/tacchart/NXTacchartLayerImageProcess.h"

#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "tests/managed/tacchart/HostTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace Veltrane::NQOV::NXTacchart::Testing {
namespace {

using QOV::TACCHART::XImageProcessLayer;

const std::string kRaster = QOV_BINARY_DIR "/Resource/demo-raster.xhm";

// What a facade without a native layer answers, and that its setters change nothing.
void ExpectNoNativeLayer(NXTacchartLayerImageProcess& layer)
{
    EXPECT_EQ(layer.GetLayerID(), -1);
    EXPECT_EQ(layer.GetXDMCompManager(), nullptr);
    EXPECT_FALSE(layer.EnableShaderAlgorithm(true));
    EXPECT_FALSE(layer.SetShaderAlgorithm("void main() {}"));
    for (const std::optional<std::string>& s : {layer.GenShaderCodeNew(), layer.GenShaderCodeCBS(),
                                                layer.GenShaderCodeHDR(), layer.GenShaderCodeEdge(),
                                                layer.GenShaderCodeBasso()})
        EXPECT_FALSE(s.has_value());
    layer.SetLayerVisible(true);
    EXPECT_FALSE(layer.GetLayerVisible());
    EXPECT_EQ(layer.GetNativeLayer(), nullptr);
    auto composite = NRS::XDMComposite::FromHeader(kRaster, 0);
    ASSERT_NE(composite, nullptr);
    EXPECT_FALSE(layer.AddXDMComposite(*composite));
    EXPECT_FALSE(composite->IsTaken()) << "still the wrapper's";
}

// Pure black pixels of a capture: the composite's zero cells where nobody keyed them.
int BlackPixels(const Bitmap& b)
{
    int n = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const Color c = b.GetPixel(x, y);
            n += c.R() == 0 && c.G() == 0 && c.B() == 0;
        }
    return n;
}

TEST(NXTacchartLayerImageProcess, BeforeInitializeNothingReachesNativeCode)
{
    NXTacchartLayerImageProcess layer;
    ExpectNoNativeLayer(layer);
    Xfn::SetDesignMode(true);
    EXPECT_FALSE(layer.Initialize()) << "a designer makes no native layer";
    Xfn::SetDesignMode(false);
    ExpectNoNativeLayer(layer);
    layer.Dispose();
    EXPECT_FALSE(layer.Initialize()) << "disposed";
    Xfn::Close();
}

TEST(NXTacchartLayerImageProcess, InitializeMakesTheLayerAndItsManager)
{
    NXTacchartLayerImageProcess layer;
    ASSERT_TRUE(layer.Initialize());
    XImageProcessLayer* native = layer.GetNativeLayer();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(static_cast<QOV::GR::XRenderLayer*>(native), layer.GetLayerPtr());
    EXPECT_EQ(layer.GetLayerID(), native->GetLayerID());
    EXPECT_EQ(layer.GenShaderCodeNew(), std::string(XImageProcessLayer::GenShaderCodeNew().c_str()));
    EXPECT_EQ(layer.GenShaderCodeCBS(), std::string(XImageProcessLayer::GenShaderCodeCBS().c_str()));
    EXPECT_EQ(layer.GenShaderCodeHDR(), std::string(XImageProcessLayer::GenShaderCodeHDR().c_str()));
    EXPECT_EQ(layer.GenShaderCodeEdge(), std::string(XImageProcessLayer::GenShaderCodeEdge().c_str()));
    EXPECT_EQ(layer.GenShaderCodeBasso(), std::string(XImageProcessLayer::GenShaderCodeBasso().c_str()));
    EXPECT_FALSE(layer.EnableShaderAlgorithm(true)) << "the layer has not drawn yet";
    EXPECT_TRUE(layer.GetLayerVisible());
    layer.SetLayerVisible(false);
    EXPECT_FALSE(native->IsVisible());
    layer.SetLayerVisible(true);

    const std::shared_ptr<NRS::XDMCompManager> manager = layer.GetXDMCompManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetNative(), native->GetXDMCompManager());
    auto composite = NRS::XDMComposite::FromHeader(kRaster, 0);
    ASSERT_NE(composite, nullptr);
    QOV::RS::XDMComposite* n = composite->GetNative();
    EXPECT_TRUE(layer.AddXDMComposite(*composite));
    EXPECT_TRUE(composite->IsTaken());
    EXPECT_FALSE(n->m_bColorKey) << "the facade keys nothing";
    EXPECT_TRUE(native->IsUpdateRequested());
    EXPECT_EQ(native->GetXDMCompManager()->GetAt(0), n);
    EXPECT_FALSE(layer.AddXDMComposite(*composite)) << "taken: refused, not reported as added";
    NRS::XDMComposite empty(nullptr);
    EXPECT_FALSE(manager->AddXDMComposite(empty));
    auto second = NRS::XDMComposite::FromHeader(kRaster, 0, 0, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(manager->AddXDMComposite(*second)) << "the manager adds the same way";
    EXPECT_EQ(native->GetXDMCompManager()->GetCount(), 2);

    // A second Initialize deletes the layer no view took (with its
    // composites); the manager handed out before refuses from then on.
    ASSERT_TRUE(layer.Initialize());
    EXPECT_EQ(manager->GetNative(), nullptr);
    auto third = NRS::XDMComposite::FromHeader(kRaster, 0);
    EXPECT_FALSE(manager->AddXDMComposite(*third));
    EXPECT_FALSE(third->IsTaken());
    EXPECT_NE(layer.GetXDMCompManager(), manager);
    EXPECT_TRUE(layer.AddXDMComposite(*third));
    layer.Dispose();  // deletes the second one
    ExpectNoNativeLayer(layer);
    Xfn::Close();
}

using NXTacchartLayerImageProcessTest = XHostTest;

// The demo's composite over the panels' globe: black where its band is 0
// when added as it is; the map shows there when its owner keyed black.
TEST_F(NXTacchartLayerImageProcessTest, TheCompositeIsDrawnWithItsOwnColourKey)
{
    MakePanels();
    for (NXTacchartView* p : {m_p1.get(), m_p2.get()}) {
        p->ShowCross(false);
        ASSERT_TRUE(p->SetGeoToCenter(0, XVertex2d(80.0, -5.0)));  // the Indian Ocean, zero in the band
    }
    auto plain = std::make_shared<NXTacchartLayerImageProcess>();
    auto keyed = std::make_shared<NXTacchartLayerImageProcess>();
    ASSERT_TRUE(m_p1->AddRenderLayer(plain));
    ASSERT_TRUE(m_p2->AddRenderLayer(keyed));
    auto a = NRS::XDMComposite::FromHeader(kRaster, 0);
    auto b = NRS::XDMComposite::FromHeader(kRaster, 0);
    ASSERT_TRUE(a && b);
    b->GetNative()->m_bColorKey = true;  // black transparent, as the host wants it
    b->GetNative()->m_nColorKey = 0;
    b->GetNative()->m_byColorKeyAlpha = 0;
    ASSERT_TRUE(plain->AddXDMComposite(*a));
    ASSERT_TRUE(keyed->AddXDMComposite(*b));
    EXPECT_TRUE(b->IsTaken());

    std::shared_ptr<Bitmap> c1, c2;
    ASSERT_TRUE(Pump([&] {
        XImageProcessLayer* n1 = plain->GetNativeLayer();
        XImageProcessLayer* n2 = keyed->GetNativeLayer();
        if (n1 == nullptr || n2 == nullptr || n1->GetFrameCount() == 0 || n2->GetFrameCount() == 0)
            return false;
        c1 = m_p1->CaptureScreen();
        c2 = m_p2->CaptureScreen();
        return c1 != nullptr && c2 != nullptr && BlackPixels(*c1) > 500;
    })) << "the composite never showed black in the first panel: frames "
        << (plain->GetNativeLayer() ? plain->GetNativeLayer()->GetFrameCount() : 0) << ", black "
        << (c1 ? BlackPixels(*c1) : -1) << (c1 && c1->SavePng(m_folder.string() + "/c1.png") ? " (c1.png)" : "");
    EXPECT_LT(BlackPixels(*c2), 50) << "keyed by its owner, black lets the map through";

    // The layer has drawn: the shader controls answer now.
    EXPECT_TRUE(plain->EnableShaderAlgorithm(true));
    EXPECT_TRUE(plain->GetNativeLayer()->IsShaderEnabled());
    EXPECT_TRUE(plain->EnableShaderAlgorithm(false));
    EXPECT_FALSE(plain->GetNativeLayer()->IsShaderEnabled());
    const std::optional<std::string> edge = plain->GenShaderCodeEdge();
    ASSERT_TRUE(edge.has_value());
    EXPECT_TRUE(plain->SetShaderAlgorithm(*edge));
    EXPECT_TRUE(plain->GetNativeLayer()->IsShaderEnabled());
}

// The panel's native view deletes the native layer; the facade and the
// manager it handed out go on answering, without reaching freed objects.
TEST_F(NXTacchartLayerImageProcessTest, AFacadeOutlivingItsViewAnswersWithoutANativeLayer)
{
    MakePanels();
    auto layer = std::make_shared<NXTacchartLayerImageProcess>();
    ASSERT_TRUE(m_p1->AddRenderLayer(layer));
    const std::shared_ptr<NRS::XDMCompManager> manager = layer->GetXDMCompManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(layer->GetLayerID(), -1);
    auto first = NRS::XDMComposite::FromHeader(kRaster, 0);
    ASSERT_TRUE(manager->AddXDMComposite(*first));
    Settle();
    m_p1->Dispose();  // the native view goes, and the native layer with it
    ExpectNoNativeLayer(*layer);
    EXPECT_EQ(manager->GetNative(), nullptr);
    auto late = NRS::XDMComposite::FromHeader(kRaster, 0);
    EXPECT_FALSE(manager->AddXDMComposite(*late));
    EXPECT_FALSE(late->IsTaken());
    EXPECT_FALSE(layer->Initialize() && m_p1->AddRenderLayer(layer)) << "the panel has no native view";
    layer->Dispose();
    ExpectNoNativeLayer(*layer);
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart::Testing
