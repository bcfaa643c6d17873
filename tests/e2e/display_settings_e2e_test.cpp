// The display-setting classes end to end: every class enumerated through
// cmpihost against the running daemon, and a luminance, an image adjustment and
// the menu language that reach the simulated scaler and show in the next
// GetInstance.
#include <gtest/gtest.h>

#include <string>

#include "E2eHarness.h"
#include "cmpihost/host.h"

namespace e2e {
namespace {

using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

class DisplaySettingsRoad : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string err;
    ASSERT_TRUE(host_.LoadSchemaFile(CMPIHOST_SCHEMA, &err)) << err;
    host_.AddLibraryDir(SCREENADMIN_LIB_DIR);
    host_.SetPrincipal("Admin");
    StartSimulator();
    StartDaemon();
    WaitUntilServing();
  }
  static uint64_t Number(const cmpihost::Instance& inst, const char* name) {
    const Value* v = inst.Find(name);
    EXPECT_NE(v, nullptr) << name;
    return v ? v->u : 0;
  }
  // A method, then the engine's state written back: the next read of a
  // provider would otherwise meet that write.
  Reply Invoke(const ObjectPath& path, const char* method, const cmpihost::NamedValues& args) {
    const size_t before = Releases();
    Reply r = host_.InvokeMethod(path, method, args);
    if (r.status.rc == 0) WaitReleased(before);  // a refused method never reached the engine
    return r;
  }
  cmpihost::Host host_;
};

TEST_F(DisplaySettingsRoad, EveryClassEnumeratesWithItsCount) {
  const struct {
    const char* cls;
    size_t count;
  } classes[] = {
      {"Tavix_Vireon_VideoInput", 3},           {"Tavix_Vireon_ColorSpace", 7},
      {"Tavix_Vireon_TestPatternGenerator", 1}, {"Tavix_Vireon_BezelButton", 1},
      {"Tavix_Vireon_DisplayManagement", 1},    {"Tavix_Vireon_FunctionButton", 4},
      {"Tavix_Vireon_ImageAdjustment", 1},      {"Tavix_Vireon_PictureInPicture", 1},
      {"Tavix_Vireon_OSDMenuAndMessages", 1},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.cls);
    Reply n = host_.EnumInstanceNames(ObjectPath("root/cimv2", c.cls));
    ASSERT_EQ(n.status.rc, 0) << n.status.msg;
    EXPECT_EQ(n.paths.size(), c.count);
    Reply e = host_.EnumInstances(ObjectPath("root/cimv2", c.cls));
    ASSERT_EQ(e.status.rc, 0) << e.status.msg;
    ASSERT_EQ(e.instances.size(), c.count);
    Reply g = host_.GetInstance(e.instances.back().path);
    ASSERT_EQ(g.status.rc, 0) << g.status.msg;
    EXPECT_EQ(g.instances.size(), 1u);
  }
  // Exactly one input is selected and one preset active.
  Reply inputs = host_.EnumInstances(ObjectPath("root/cimv2", "Tavix_Vireon_VideoInput"));
  int selected = 0;
  for (auto& i : inputs.instances) selected += int(Number(i, "Selected"));
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(host_.Violations().empty());
}

TEST_F(DisplaySettingsRoad, LuminanceAndImageAdjustmentReachTheScaler) {
  Reply presets = host_.EnumInstances(ObjectPath("root/cimv2", "Tavix_Vireon_ColorSpace"));
  ASSERT_EQ(presets.status.rc, 0) << presets.status.msg;
  ASSERT_EQ(presets.instances.size(), 7u);
  const cmpihost::Instance* active = nullptr;
  for (auto& p : presets.instances)
    if (Number(p, "Active")) active = &p;
  ASSERT_NE(active, nullptr);
  const uint64_t before = Number(*active, "DisplayLuminance");
  const int luminance = before == 140 ? 160 : 140;

  Reply m = Invoke(active->path, "SetDisplayLuminance", {{"Luminance", Value::String(std::to_string(luminance))}});
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;
  ASSERT_EQ(m.data.size(), 1u);
  EXPECT_EQ(m.data[0].u, 0u);
  EXPECT_EQ(SimRegister(0, 0), std::to_string(luminance)) << "the simulated scaler took the luminance";
  Reply g = host_.GetInstance(active->path);
  ASSERT_EQ(g.status.rc, 0) << g.status.msg;
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Number(g.instances[0], "DisplayLuminance"), uint64_t(luminance));

  // Another preset refuses the luminance and the scaler keeps its value.
  const cmpihost::Instance& other = presets.instances[&presets.instances[0] == active ? 1 : 0];
  m = Invoke(other.path, "SetDisplayLuminance", {{"Luminance", Value::String("100")}});
  EXPECT_EQ(m.status.rc, 7);
  EXPECT_EQ(SimRegister(0, 0), std::to_string(luminance));

  Reply image = host_.EnumInstances(ObjectPath("root/cimv2", "Tavix_Vireon_ImageAdjustment"));
  ASSERT_EQ(image.status.rc, 0) << image.status.msg;
  ASSERT_EQ(image.instances.size(), 1u);
  const int opacity = Number(image.instances[0], "CroppedRegionOpacity") == 60 ? 70 : 60;
  m = Invoke(image.instances[0].path, "SetCroppedRegionOpacity",
             {{"CroppedRegionOpacity", Value::String(std::to_string(opacity))}});
  ASSERT_EQ(m.status.rc, 0) << m.status.msg;
  EXPECT_EQ(m.data[0].u, 0u);
  EXPECT_EQ(SimRegister(2, 34), std::to_string(opacity)) << "the simulated scaler took the opacity";
  g = host_.GetInstance(image.instances[0].path);
  ASSERT_EQ(g.status.rc, 0) << g.status.msg;
  ASSERT_EQ(g.instances.size(), 1u);
  EXPECT_EQ(Number(g.instances[0], "CroppedRegionOpacity"), uint64_t(opacity));
  EXPECT_TRUE(host_.Violations().empty());
}

// The menu language travels as the scaler's code and is kept as the menu
// index: each index of the menu's table sets its code on the scaler, and the
// database and the next GetInstance hold the index.
TEST_F(DisplaySettingsRoad, MenuLanguageIsKeptAsTheIndex) {
  Reply menu = host_.EnumInstances(ObjectPath("root/cimv2", "Tavix_Vireon_OSDMenuAndMessages"));
  ASSERT_EQ(menu.status.rc, 0) << menu.status.msg;
  ASSERT_EQ(menu.instances.size(), 1u);
  const ObjectPath path = menu.instances[0].path;
  const struct {
    int index, code;
  } table[] = {{1, 4}, {0, 1}, {2, 2}, {3, 0}, {4, 3}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}};
  for (const auto& row : table) {
    SCOPED_TRACE("index " + std::to_string(row.index));
    Reply m = Invoke(path, "SetLanguage", {{"Language", Value::String(std::to_string(row.index))}});
    ASSERT_EQ(m.status.rc, 0) << m.status.msg;
    ASSERT_EQ(m.data.size(), 1u);
    EXPECT_EQ(m.data[0].u, 0u);
    EXPECT_EQ(SimRegister(6, 109), std::to_string(row.code)) << "the scaler gets its code";
    EXPECT_EQ(Row(109, 6), std::to_string(row.index)) << "the database holds the index";
    Reply g = host_.GetInstance(path);
    ASSERT_EQ(g.status.rc, 0) << g.status.msg;
    ASSERT_EQ(g.instances.size(), 1u);
    const Value* language = g.instances[0].Find("Language");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->ToText(), "{" + std::to_string(row.index) + "}");
  }
  EXPECT_TRUE(host_.Violations().empty());
}

}  // namespace
}  // namespace e2e
