// SPDX-License-Identifier: MIT
// The terminal preview: which palette a terminal gets, and what is drawn.
#include "io/terminal_preview.h"

#include <gtest/gtest.h>

#include <vector>

namespace bmp2zqi {
namespace {

TEST(TerminalPreview, PaletteFollowsColortermThenTerm) {
    struct Case {
        const char* colorterm;
        const char* term;
        TerminalColours expected;
    };
    const Case cases[] = {
        {"truecolor", "xterm", TerminalColours::kTrueColour},
        {"24bit", "screen", TerminalColours::kTrueColour},
        {"", "xterm-256color", TerminalColours::k256Colours},
        {"", "xterm", TerminalColours::k256Colours},
        {"", "xterm-direct", TerminalColours::kTrueColour},
        {"", "dumb", TerminalColours::kAscii},
        {"", "", TerminalColours::kAscii},
        {"yes", "tmux-256color", TerminalColours::k256Colours},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalColours(c.colorterm, c.term), c.expected) << c.colorterm << " " << c.term;
    }
}

// Two columns, three rows: the last line has only upper pixels.
const std::vector<std::uint8_t> kGrey = {255, 0, 171, 85, 8, 238};

TEST(TerminalPreview, HalfBlocksCarryTheTopPixelOverTheBottomOne) {
    EXPECT_EQ(renderPreview(kGrey, 2, 3, 80, 24, TerminalColours::kTrueColour),
              "\x1b[38;2;255;255;255m\x1b[48;2;171;171;171m\u2580"
              "\x1b[38;2;0;0;0m\x1b[48;2;85;85;85m\u2580\x1b[0m\n"
              "\x1b[38;2;8;8;8m\u2580\x1b[38;2;238;238;238m\u2580\x1b[0m\n");
    // The 256-colour palette's greys: white 231, black 16, the ramp 232 (8) to 255 (238).
    EXPECT_EQ(renderPreview(kGrey, 2, 3, 80, 24, TerminalColours::k256Colours),
              "\x1b[38;5;231m\x1b[48;5;248m\u2580\x1b[38;5;16m\x1b[48;5;240m\u2580\x1b[0m\n"
              "\x1b[38;5;232m\u2580\x1b[38;5;255m\u2580\x1b[0m\n");
    EXPECT_EQ(renderPreview(kGrey, 2, 3, 80, 24, TerminalColours::kAscii), ".%\n@ \n");
}

TEST(TerminalPreview, ShrinksByAveragingToFitAndNeverEnlarges) {
    // 8 x 4 of black and white columns, in 4 columns: each cell averages two.
    std::vector<std::uint8_t> stripes(32);
    for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = i % 2 == 0 ? 0 : 255;
    EXPECT_EQ(renderPreview(stripes, 8, 4, 4, 24, TerminalColours::kAscii), "====\n");
    // Two columns: 2 x 1 pixels of 4 x 4 each, a line with no lower half.
    EXPECT_EQ(renderPreview(stripes, 8, 4, 2, 24, TerminalColours::kAscii), "==\n");
    EXPECT_EQ(renderPreview(stripes, 8, 4, 80, 24, TerminalColours::kAscii),
              "@ @ @ @ \n@ @ @ @ \n");
    EXPECT_EQ(renderPreview(stripes, 8, 4, 0, 24, TerminalColours::kAscii), "");
}

TEST(TerminalPreview, ColoursInTrueColourTheCubeAndTheRampsLight) {
    // A colour panel's inks: red over blue, yellow over a grey (which keeps
    // the grey ramp), one row of cells.
    const std::vector<std::uint8_t> inks = {255, 0, 0, 255, 255, 0, 0, 0, 255, 85, 85, 85};
    EXPECT_EQ(renderColourPreview(inks, 2, 2, 80, 24, TerminalColours::kTrueColour),
              "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\u2580"
              "\x1b[38;2;255;255;0m\x1b[48;2;85;85;85m\u2580\x1b[0m\n");
    // The cube's index is 16 + 36 r + 6 g + b: red 196, blue 21, yellow 226.
    EXPECT_EQ(renderColourPreview(inks, 2, 2, 80, 24, TerminalColours::k256Colours),
              "\x1b[38;5;196m\x1b[48;5;21m\u2580\x1b[38;5;226m\x1b[48;5;240m\u2580\x1b[0m\n");
    // Light by Rec. 709: red 54 and blue 18 make 36, yellow 236 and the grey 161.
    EXPECT_EQ(renderColourPreview(inks, 2, 2, 80, 24, TerminalColours::kAscii), "%-\n");
}

}  // namespace
}  // namespace bmp2zqi
