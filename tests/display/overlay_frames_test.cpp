// The text overlay through the recording GL stand-in: the state text leaves,
// the readout's and the units block's lines and places (the pixels of text
// on real GL: render_test.cpp).
#include "display/frame.h"
#include "display/readout.h"
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

// What draw_text leaves for the drawing after it: the matrices, their
// stacks and the depth test as before, and a white colour. (Its pixels:
// RenderedFrames.TextIsWhiteOverItsShadowAtItsPlaceOverAnything.)
TEST_F(DisplayFrames, DrawTextRestoresTheStateItChanges) {
    gl_set_window_size(800, 600);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.5f, 0.25f, 0.0f);
    gl_log_clear();
    draw_text(100, 200, "ab\ncd");
    EXPECT_EQ(gl_glyphs(), "ab\ncdab\ncd") << "the shadow, then the text";

    const gl_state& after = gl_current_state();
    EXPECT_EQ(after.matrix_mode, unsigned(GL_MODELVIEW));
    EXPECT_TRUE(after.depth_test);
    EXPECT_EQ(after.color[0], 1.0f);
    EXPECT_EQ(after.color[1], 1.0f);
    EXPECT_EQ(after.color[2], 1.0f);
    EXPECT_EQ(after.modelview_depth, 0);
    EXPECT_EQ(after.projection_depth, 0);
}

// The text and the places of its lines are what the user reads off here.
TEST_F(DisplayFrames, ReadoutShowsTimeHeightAndBin) {
    struct readout_case {
        int time, bin;
        float height;
        const char* lines[3];
    };
    const readout_case cases[] = {
        {25, 10, 0.0f, {"25        time", "  0.000000        amp", "10        frequency"}},
        {0, 74, 3.25f, {"0        time", "  3.250000        amp", "74        frequency"}},
        {499, 0, 1234.5678f, {"499        time", "1234.567749        amp", "0        frequency"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        SetUp();
        cursor_time = c.time;
        cursor_bin = c.bin;
        history[c.time][c.bin] = c.height;
        draw_readout();
        std::string expected;
        for (const char* line : c.lines) expected += std::string(line) + line;  // shadow, then text
        EXPECT_EQ(gl_glyphs(), expected);
        std::vector<std::vector<double>> raster;
        for (const auto& r : gl_calls_named("glRasterPos2i")) raster.push_back(r.args);
        EXPECT_EQ(raster, (std::vector<std::vector<double>>{
                              {16, 84}, {15, 85}, {16, 69}, {15, 70}, {16, 54}, {15, 55}}));
    }
}

// The units block: five more lines right of the readout, drawn after it,
// 18 pixels apart from the readout's lowest baseline up; the readout itself
// as without it, and all of it gone again once switched off.
// The text and the places of its lines are what the user reads off here.
TEST_F(DisplayFrames, UnitsBlockFollowsTheReadoutWhileSwitchedOn) {
    cursor_time = 30;
    cursor_bin = 23;
    history[30][22] = 125.0f;  // a sine on bin 23, at half of full scale
    history[30][23] = 250.0f;
    history[30][24] = 125.0f;
    row_period[30] = 0.02;
    draw_readout();
    const std::string readout = gl_glyphs();
    const auto readout_raster = gl_calls_named("glRasterPos2i");

    gl_log_clear();
    units_enabled = 1;
    draw_readout();
    std::string expected = readout;
    for (const char* line :
         {"0.600 s        time", "-6.02 dBFS        level", "990.5 Hz        frequency",
          "990.5 Hz  -6.02 dBFS        peak", "magnitude x 500        heights"})
        expected += std::string(line) + line;  // shadow, then text
    EXPECT_EQ(gl_glyphs(), expected);
    std::vector<std::vector<double>> raster;
    for (const auto& r : gl_calls_named("glRasterPos2i")) raster.push_back(r.args);
    const std::vector<std::vector<double>> block_raster = {
        {301, 126}, {300, 127}, {301, 108}, {300, 109}, {301, 90},
        {300, 91},  {301, 72},  {300, 73},  {301, 54},  {300, 55}};
    ASSERT_EQ(raster.size(), readout_raster.size() + block_raster.size());
    for (size_t i = 0; i < readout_raster.size(); ++i) EXPECT_EQ(raster[i], readout_raster[i].args);
    EXPECT_EQ(
        std::vector<std::vector<double>>(raster.begin() + readout_raster.size(), raster.end()),
        block_raster);

    gl_log_clear();
    units_enabled = 0;
    draw_readout();
    EXPECT_EQ(gl_glyphs(), readout);
}

}  // namespace
