// Exact frames of the text overlay: the shadowed lines, the readout and the
// units block.
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

TEST_F(DisplayFrames, DrawTextShadowsEachLineAndRestoresState) {
    gl_set_window_size(800, 600);
    glEnable(GL_DEPTH_TEST);
    gl_log_clear();
    draw_text(100, 200, "ab\ncd");

    const auto ortho = gl_calls_named("glOrtho");
    ASSERT_EQ(ortho.size(), 1u);
    EXPECT_EQ(ortho[0].args, (std::vector<double>{0, 800, 0, 600, -1, 1}));
    EXPECT_EQ(ortho[0].state.matrix_mode, unsigned(GL_PROJECTION));

    std::vector<std::vector<double>> raster;
    for (const auto& c : gl_calls_named("glRasterPos2i")) raster.push_back(c.args);
    EXPECT_EQ(raster,
              (std::vector<std::vector<double>>{{101, 199}, {101, 181}, {100, 200}, {100, 182}}));
    EXPECT_EQ(gl_glyphs(), "ab\ncdab\ncd");

    // Shadow glyphs black, text glyphs white, all with depth testing off and
    // the Helvetica 18 font; the colour is set before the first raster position.
    const auto& log = gl_log();
    int glyph = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == "glRasterPos2i" &&
            (raster[0] == log[i].args || raster[2] == log[i].args)) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1].name, "glColor3ub");
        }
        if (log[i].name != "glutBitmapCharacter") continue;
        const float expected = glyph < 5 ? 0.0f : 1.0f;
        EXPECT_EQ(log[i].state.color[0], expected) << "glyph " << glyph;
        EXPECT_EQ(log[i].state.color[2], expected) << "glyph " << glyph;
        EXPECT_FALSE(log[i].state.depth_test) << "glyph " << glyph;
        EXPECT_EQ(log[i].args[1], 18.0) << "glyph " << glyph;
        EXPECT_EQ(log[i].state.modelview_depth, 1);
        EXPECT_EQ(log[i].state.projection_depth, 1);
        ++glyph;
    }
    EXPECT_EQ(glyph, 10);

    const gl_state& after = gl_current_state();
    EXPECT_EQ(after.matrix_mode, unsigned(GL_MODELVIEW));
    EXPECT_TRUE(after.depth_test);
    EXPECT_EQ(after.color[0], 1.0f);
    EXPECT_EQ(after.color[1], 1.0f);
    EXPECT_EQ(after.color[2], 1.0f);
    EXPECT_EQ(after.modelview_depth, 0);
    EXPECT_EQ(after.projection_depth, 0);
    EXPECT_EQ(gl_call_names().back(), "glColor3f");
}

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
