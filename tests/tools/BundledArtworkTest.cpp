// The bundled SVG artwork in resources/, read by an outside XML parser: each file must parse, have
// the size its screen lays it out at, keep to the elements Qt's SVG renderer draws (SVG Tiny 1.2
// static: no filters, masks, clips, images or style sheets, which it would silently skip), and the
// icons the app tints must be black only.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/base/Bundle.h"
#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

// Prints three lines for an SVG file: the root element and its viewBox; the element names used;
// the paints (fill and stroke values) used.
constexpr const char* kDescribeSvg =
    "import sys, xml.etree.ElementTree as T\n"
    "root = T.parse(sys.argv[1]).getroot()\n"
    "name = lambda e: e.tag.split('}')[-1]\n"
    "print(name(root), root.get('viewBox'))\n"
    "print(' '.join(sorted({name(e) for e in root.iter()})))\n"
    "print(' '.join(sorted({e.get(a) for e in root.iter() for a in ('fill', 'stroke') if e.get(a)})))\n";

std::set<std::string> words(const std::string& line) {
    std::istringstream stream(line);
    std::set<std::string> result;
    for (std::string word; stream >> word;) {
        result.insert(word);
    }
    return result;
}

TEST(BundledArtwork, ParsesWithItsViewBoxUsesOnlyWhatQtDrawsAndTintedIconsAreBlack) {
    ASSERT_TRUE(test::toolsInstalled({"python3"}));
    const std::set<std::string> drawable = {
        "svg",     "title", "desc",     "defs",    "g",    "path",           "rect",           "circle",
        "ellipse", "line",  "polyline", "polygon", "text", "linearGradient", "radialGradient", "stop"};
    const struct {
        const char* name;
        const char* viewBox;
        bool tinted;  // drawn in black and recoloured by the app to the palette's text colour
    } cases[] = {
        {"settingsBtn", "0 0 24 24", true},   {"eyeIcon", "0 0 24 24", true},
        {"headerCut", "0 0 1080 420", false}, {"tutImage", "0 0 600 600", false},
        {"korvane", "0 0 256 256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = Bundle::main().urlForResource(c.name, "svg");
        ASSERT_TRUE(url) << "not in the bundle";
        const auto result = test::runCommand("python3 -c " + test::shellQuote(kDescribeSvg) + " " +
                                             test::shellQuote(url->path()) + " 2>&1");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        std::istringstream lines(result.output);
        std::string root;
        std::string elements;
        std::string paints;
        std::getline(lines, root);
        std::getline(lines, elements);
        std::getline(lines, paints);
        EXPECT_EQ(root, std::string("svg ") + c.viewBox);
        for (const std::string& element : words(elements)) {
            EXPECT_TRUE(drawable.count(element)) << "<" << element << "> is not drawn by Qt's renderer";
        }
        if (c.tinted) {
            for (const std::string& paint : words(paints)) {
                EXPECT_TRUE(paint == "#000000" || paint == "none") << paint << " would not take the tint";
            }
        }
    }
}

}  // namespace
}  // namespace korvane
