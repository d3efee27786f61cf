// PREVIEW run in-process: the page's images decode at their stated sizes,
// large pictures come as thumbnails, and the page holds what LIST shows.
#include "modes/preview.h"

#include <gtest/gtest.h>


#include "support/console.h"
#include "support/stop.h"
#include "tests/helpers/archive_builder.h"
#include "tests/helpers/png_reader.h"
#include "tests/helpers/shape_builder.h"
#include "tests/helpers/temp_folder.h"

namespace quorvel {
namespace {

// Collects 6 bits per digit and emits a byte whenever 8 are there. For "Zg==", Z is 25 and g is
// 32, so bits is 25 * 64 + 32 = 1632 with count 12; shifted right by the 4 left over, that is 102,
// "f". The text must hold only base64 digits and padding, as other characters aren't checked for.
std::string FromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    // Padding ends the data; the 2 or 4 bits still waiting are filler and are dropped.
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits already emitted stay above the wanted byte, so the mask is what removes them. They
      // can run off the top of `bits` harmlessly, since at most the low 12 are still needed.
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

// The stated size is kept apart from the decoded one so that a test can compare the two.
struct PageImage {
  test::DecodedPng png;
  int width = 0;
  int height = 0;
};

// The value of `attribute="..."` in `tag`.
std::string Attribute(const std::string& tag, const std::string& attribute) {
  // The leading space keeps a search for "width" from matching inside "data-width".
  const size_t at = tag.find(" " + attribute + "=\"");
  // ImagesOf relies on the empty result: an <img> without a class then counts as one that isn't
  // full-size.
  if (at == std::string::npos) return {};
  // The 3 stands for the space, the equals sign and the opening quote around the attribute's name.
  const size_t start = at + attribute.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

// Every <img> of the page, or with `full` the full-size copies that only a
// picture's full-size view shows: its PNG decoded, and the size it states.
std::vector<PageImage> ImagesOf(const std::string& html, bool full = false) {
  std::vector<PageImage> images;
  // Images are collected in page order, so tests can find a picture by its index.
  for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1)) {
    const std::string tag = html.substr(at, html.find('>', at) - at);
    if ((Attribute(tag, "class") == "full") != full) continue;
    const std::string source = Attribute(tag, "src");
    const std::string prefix = "data:image/png;base64,";
    // EXPECT and not ASSERT, because the fatal form returns without a value and so can't be used
    // in a function that returns one.
    EXPECT_EQ(source.substr(0, prefix.size()), prefix);
    images.push_back({test::ReadPng(FromBase64(source.substr(prefix.size()))),
                      std::stoi(Attribute(tag, "data-width")), std::stoi(Attribute(tag, "data-height"))});
  }
  return images;
}

class PreviewTest : public test::InTempFolderTest {
 protected:
  // Returns only the status, 0 when nothing stopped the run. The console text is caught to keep it
  // out of the test's own output and then dropped; the result to check is the page in the
  // temporary folder.
  int Preview(const std::vector<std::string>& names) {
    std::string output;
    std::string* const previous = console::CaptureOutput(&output);
    int status = 0;
    try {
      PreviewFiles(names);
    } catch (const ProgramStop& stop) {
      status = stop.status();
    }
    // Has to run before `output` goes out of scope, or the console would keep a pointer to a
    // string that no longer exists.
    console::CaptureOutput(previous);
    return status;
  }
};

// Lengths of 1, 2 and 3 bytes give two, one and no padding signs. The last case has bytes above
// 0x7F, which would spoil their neighbours if they were widened with their sign, and it reaches
// the digit "/".
TEST(Base64, PaddingOfEveryRemainder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD", "//79"}};
  for (const auto& [plain, encoded] : cases) EXPECT_EQ(Base64({plain.begin(), plain.end()}), encoded);
}

TEST_F(PreviewTest, EveryPictureOfAShapeFileIsOnThePageAtItsSize) {
  const test::ShapeFixture fixture = test::EveryCodeFixture();
  folder_.Put("car.fsh", fixture.bytes);
  ASSERT_EQ(Preview({"car.fsh"}), 0);
  const std::string html = folder_.Get("car.html");
  const std::vector<PageImage> images = ImagesOf(html);
  // Fatal on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(images.size(), fixture.pictures.size());
  for (size_t i = 0; i < images.size(); ++i) {
    ASSERT_TRUE(images[i].png.ok) << i;
    EXPECT_EQ(images[i].png.width, fixture.pictures[i].width) << i;
    EXPECT_EQ(images[i].png.height, fixture.pictures[i].height) << i;
    EXPECT_EQ(images[i].width, images[i].png.width);
    EXPECT_EQ(images[i].height, images[i].png.height);
  }
  EXPECT_NE(html.find("car.fsh: SHPI G354, entries 17"), std::string::npos);
  // A picture in a format that can't be decoded keeps its caption, and the run still ends with 0.
  EXPECT_NE(html.find("016-4bit<br>unsupported 0x79 2x2<br>not shown"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);  // nothing from the network
}

TEST_F(PreviewTest, ArchivePageListsEntriesAndScalesLargePicturesDown) {
  // One colour per pixel, 600 * 30 of them. This is the only picture here wide enough to be scaled
  // down.
  test::ShapeRecord wide = test::ImageRecord(0x7F, 600, 30, test::ColourTable(600 * 30, 1));
  const std::string big = test::ShapeFileBytes({{"wide", {wide}}});
  folder_.Put("car.viv", test::BigfArchive({{"big.fsh", big},
                                            {"<b>.txt", "x"},
                                            {"two.qfs", test::LiteralStream(test::TwoPictureShapeFile(1))}}));
  ASSERT_EQ(Preview({"car.viv"}), 0);
  const std::string html = folder_.Get("car.html");
  const std::vector<PageImage> images = ImagesOf(html);
  // The thumbnail and the two pictures of two.qfs; the full-size copy is left out by ImagesOf
  // unless it is asked for.
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].png.width, 256);
  // The height keeps the proportions and is rounded down: 30 * 256 / 600 = 12.8 gives 12.
  EXPECT_EQ(images[0].png.height, 12);
  EXPECT_EQ(images[0].width, 256);
  EXPECT_NE(html.find("car.viv: BIGF, entries 3"), std::string::npos);
  // Entry names are escaped before they go into the page, so a name that looks like a tag is shown
  // as text. The next check makes sure that the raw form appears nowhere.
  EXPECT_NE(html.find("&lt;b&gt;.txt"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("two.qfs: compressed SHPI GIMX, entries 2"), std::string::npos);
  // The picture scaled down has its full-size copy beside it.
  const std::vector<PageImage> full = ImagesOf(html, true);
  // Just one, since the small pictures are already on the page at their own size.
  ASSERT_EQ(full.size(), 1u);
  ASSERT_TRUE(full[0].png.ok);
  EXPECT_EQ(full[0].png.width, 600);
  EXPECT_EQ(full[0].png.height, 30);
  EXPECT_EQ(full[0].width, 600);
}

// Each picture links to its own full-size view (its figure as the target)
// under the name EXPORT gives its file; palettes are swatches of their
// colours; a TGA entry of an archive is shown too, one that does not decode
// named as not shown.
TEST_F(PreviewTest, FullSizeLinksSwatchesAndTgaPictures) {
  const std::string shapes = test::ShapeFileBytes(
      {{"!pal", {test::ImageRecord(0x2A, 3, 1, {{255, 0, 0, 255}, {0, 255, 0, 128}, {1, 2, 3, 0}})}},
       {"ind0", {test::ImageRecord(0x7B, 2, 1, {{0}, {2}})}},
       {".565", {test::ImageRecord(0x78, 1, 1, {{8, 8, 8, 255}})}}});
  // An 18-byte TGA header, zero except for the type (2, uncompressed true colour), width 2, height
  // 1 and 24 bits per pixel. Two pixels of three bytes follow.
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 1;
  tga[16] = 24;
  tga += "\x01\x02\x03\x04\x05\x06";
  folder_.Put("car.viv", test::BigfArchive({{"car.fsh", shapes}, {"car00.tga", tga}, {"bad.TGA", "short"}}));
  ASSERT_EQ(Preview({"car.viv"}), 0);
  const std::string html = folder_.Get("car.html");
  for (const char* id : {"p1", "p2", "p3"}) {
    EXPECT_NE(html.find("<figure id=\"" + std::string(id) + "\"><a class=\"close\" href=\"#\">close</a><a href=\"#" + id + "\">"),
              std::string::npos)
        << id;
  }
  // Only the pictures that are shown take a number: ind0, .565 and car00.tga. The palette and
  // bad.TGA get none, so there is no fourth.
  EXPECT_EQ(html.find("id=\"p4\""), std::string::npos);
  EXPECT_NE(html.find("001-ind0.png<br>indexed 2x1"), std::string::npos);
  // The entry is named ".565", which as a file name would read as a format request, so its dot is
  // written as "_".
  EXPECT_NE(html.find("002-_565.png<br>565 1x1"), std::string::npos);
  // The colours are red, green, blue and alpha in hex, so alpha 128 becomes 80. A fully
  // transparent colour keeps its own values and isn't blanked.
  EXPECT_NE(html.find("<span style=\"--c:#ff0000ff\" title=\"0: #ff0000ff\"></span>"
                      "<span style=\"--c:#00ff0080\" title=\"1: #00ff0080\"></span>"
                      "<span style=\"--c:#01020300\" title=\"2: #01020300\"></span></div>"
                      "<figcaption>000-!pal<br>palette, 3 colours"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("car00.tga<br>TGA 2x1"), std::string::npos);
  // The ending is matched in either case, and a TGA that doesn't decode leaves the status at 0,
  // unlike a damaged shape entry.
  EXPECT_NE(html.find("bad.TGA<br>TGA not shown"), std::string::npos);
  const std::vector<PageImage> images = ImagesOf(html);
  ASSERT_EQ(images.size(), 3u);
  ASSERT_TRUE(images[2].png.ok);
  // TGA stores blue first, so the bytes 1, 2, 3 come out as 3, 2, 1, with an alpha of 255 added.
  EXPECT_EQ(images[2].png.rgba, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

// PREVIEW stops at damaged shapes inside an archive, where LIST only notes them. The old page is
// put there first to show that the stop comes before the page is touched.
TEST_F(PreviewTest, DamagedShapeEntryWritesNoPage) {
  folder_.Put("car.html", "old page");
  folder_.Put("car.viv", test::BigfArchive({{"a.fsh", test::TwoPictureShapeFile(1).substr(0, 50)}}));
  EXPECT_EQ(Preview({"car.viv"}), kExitDamagedArchive);
  EXPECT_EQ(folder_.Get("car.html"), "old page");
}

}  // namespace
}  // namespace quorvel
