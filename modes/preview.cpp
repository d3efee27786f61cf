#include "modes/preview.h"

#include <cstdint>
#include <map>

#include "archive/entry_names.h"
#include "modes/list.h"
#include "modes/picture_names.h"
#include "modes/shape_output.h"
#include "codec/decoder.h"
#include "shapes/pixels.h"
#include "shapes/images/png.h"
#include "shapes/images/tga.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/paths.h"
#include "support/stop.h"
#include "support/text.h"

namespace quorvel {
namespace {

// The style sheet limits a figure to 268px, which leaves room for this width; change the two
// together.
constexpr uint32_t kThumbnailWidth = 256;
// Pictures smaller than this are shown larger, pixel for pixel, so that a
// 2 x 2 texture can be seen.
constexpr uint32_t kLeastShownWidth = 64;

// Works character by character, so the ampersands it adds are not escaped again within one call. A
// second call on the result would turn "&lt;" into "&amp;lt;". Single quotes stay as they are, so
// attributes holding this text need double quotes.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Names on the page are shown as LIST shows them, then escaped for HTML.
std::string Shown(std::string_view name) { return Escaped(ShowName(name)); }

// Takes raw lines and escapes them itself; text that has been through Shown must not be passed in.
std::string Preformatted(const std::vector<std::string>& lines) {
  std::string text = "<pre>";
  for (const std::string& line : lines) text += Escaped(line) + "\n";
  return text + "</pre>\n";
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:1em;background:#f3f3f3;color:#222}"
    "pre{background:#fff;border:1px solid #ccc;padding:.5em;overflow:auto;max-height:24em}"
    ".pictures{display:flex;flex-wrap:wrap;gap:10px;align-items:flex-start}"
    "figure{margin:0;padding:6px;background:#fff;border:1px solid #ccc;max-width:268px}"
    "figure img{display:block;image-rendering:pixelated;background-color:#fff;"
    "background-image:linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%),"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%);"
    "background-size:16px 16px;background-position:0 0,8px 8px}"
    "figcaption{font-size:12px;margin-top:4px;word-break:break-all}"
    ".skipped{color:#a00}"
    // A click on a picture targets its figure, which then fills the window
    // with the picture at its own size; "close" (or Back) leaves it.
    ".full,.close{display:none}"
    "figure:target{position:fixed;inset:0;z-index:1;max-width:none;margin:0;border:0;overflow:auto;"
    "background:rgba(0,0,0,.85);color:#fff}"
    "figure:target img{width:auto;height:auto}"
    "figure:target img.thumb{display:none}"
    "figure:target .full,figure:target .close{display:block}"
    ".close{color:#fff;margin-bottom:6px}"
    ".swatches{display:flex;flex-wrap:wrap;width:256px}"
    ".swatches span{width:16px;height:16px;background-image:linear-gradient(var(--c),var(--c)),"
    "linear-gradient(45deg,#bbb 25%,#fff 25%,#fff 75%,#bbb 75%);background-size:16px 16px,8px 8px}";

// What a page has written so far: its figures are numbered in order, for
// the links that show each at full size.
struct Page {
  size_t figures = 0;
  std::string NextId() {
    std::string id = std::to_string(++figures);
    id.insert(id.begin(), 'p');
    return id;
  }
};

std::string ImageTag(const shapes::Picture& picture, uint32_t shown_width, uint32_t shown_height,
                     const std::string& classes) {
  return "<img" + (classes.empty() ? std::string() : " class=\"" + classes + "\"") +
         " src=\"data:image/png;base64," + Base64(shapes::EncodePng(picture)) + "\" width=\"" +
         std::to_string(shown_width) + "\" height=\"" + std::to_string(shown_height) + "\" data-width=\"" +
         std::to_string(picture.width) + "\" data-height=\"" + std::to_string(picture.height) + "\" alt=\"\">";
}

// A figure's images: the picture at most kThumbnailWidth wide (small ones
// shown larger), and for a picture scaled down a full-size copy that only
// its full-size view shows.
struct FigureImages {
  std::string thumbnail;
  std::string full;
};

FigureImages ImagesOf(const shapes::Picture& picture) {
  const shapes::Picture thumbnail = shapes::Thumbnail(picture, kThumbnailWidth);
  uint32_t scale = 1;
  while (thumbnail.width * (scale + 1) <= kLeastShownWidth && thumbnail.height * (scale + 1) <= kLeastShownWidth) {
    ++scale;
  }
  const bool scaled_down = thumbnail.width < picture.width;
  FigureImages images;
  images.thumbnail = ImageTag(thumbnail, thumbnail.width * scale, thumbnail.height * scale, scaled_down ? "thumb" : "");
  if (scaled_down) images.full = ImageTag(picture, picture.width, picture.height, "full");
  return images;
}

// The figure of the images, with a link to its full-size view.
std::string Figure(const FigureImages& images, const std::string& caption, Page& page) {
  const std::string id = page.NextId();
  return "<figure id=\"" + id + "\"><a class=\"close\" href=\"#\">close</a><a href=\"#" + id + "\">" +
         images.thumbnail + "</a>" + images.full + "<figcaption>" + caption + "</figcaption></figure>\n";
}

std::string Figure(const shapes::Picture& picture, const std::string& caption, Page& page) {
  return Figure(ImagesOf(picture), caption, page);
}

// A palette's colours, one square each over a checkerboard, its index and
// colour in the square's title.
std::string Swatches(const shapes::Palette& palette) {
  static const char kHex[] = "0123456789abcdef";
  std::string html = "<div class=\"swatches\">";
  for (size_t i = 0; i < palette.colours.size(); ++i) {
    std::string colour = "#";
    for (size_t c = 0; c < (palette.has_alpha ? 4u : 3u); ++c) {
      colour += kHex[palette.colours[i][c] >> 4];
      colour += kHex[palette.colours[i][c] & 15];
    }
    html += "<span style=\"--c:" + colour + "\" title=\"" + std::to_string(i) + ": " + colour + "\"></span>";
  }
  return html + "</div>";
}

shapes::Palette RecordPalette(const shapes::Record& record, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> scratch;
  return shapes::DecodePalette(record.type(), record.header->width, shapes::RecordData(bytes, record, scratch));
}

// The palettes attached to an entry's picture, as swatches.
std::string AttachedPalettes(const shapes::Entry& entry, std::span<const uint8_t> bytes) {
  std::string html;
  for (size_t k = 1; k < entry.chain.size(); ++k) {
    const shapes::Record& record = entry.chain[k];
    if (shapes::IsPaletteType(record.type()) && record.header) html += Swatches(RecordPalette(record, bytes));
  }
  return html;
}

// The pictures of one sound shape file, one figure each under the name
// EXPORT gives its file, and its palettes as swatches; a heading of its own
// for an archive's entry (a page of one shape file has its name above).
std::string ShapeSection(const std::string& title, const shapes::StoredShape& shape,
                         std::span<const uint8_t> bytes, bool heading, Page& page) {
  const shapes::ShapeFile& file = shape.read.file;
  std::string html = "<section>";
  if (heading) html += "<h2>" + Shown(title) + "</h2>";
  html += '\n';
  html += Preformatted(ShapeFileLines(title, shape));
  html += "<div class=\"pictures\">\n";
  struct EntryImages {
    shapes::PictureOutcome outcome;
    FigureImages images;
  };
  const std::vector<size_t> same = SamePictureAs(file);
  std::map<size_t, EntryImages> images;  // by the first entry that shows each
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const shapes::Entry& entry = file.entries[i];
    const shapes::Record& first = entry.first();
    std::string size;
    if (first.header) size = ' ' + std::to_string(first.header->width) + 'x' + std::to_string(first.header->height);
    if (shapes::IsPaletteType(first.type())) {
      html += "<figure class=\"palette\">" + Swatches(RecordPalette(first, bytes)) + "<figcaption>" +
              Shown(PictureFileStem(i, entry.NameText())) + "<br>palette, " +
              std::to_string(first.header->width) + " colours</figcaption></figure>\n";
      continue;
    }
    const std::string kind = "<br>" + Escaped(KindWord(first.code)) + size;
    // Entries that show one picture (SamePictureAs) share its images.
    auto made = images.find(same[i]);
    if (made == images.end()) {
      const shapes::EntryPicture picture = shapes::DecodeEntryPicture(file, bytes, i);
      EntryImages entry_images{picture.outcome, {}};
      if (picture.outcome == shapes::PictureOutcome::kDecoded) entry_images.images = ImagesOf(picture.picture);
      made = images.emplace(same[i], std::move(entry_images)).first;
    }
    if (made->second.outcome == shapes::PictureOutcome::kDecoded) {
      console::Progress("Previewing " + ShowName(title) + " " + ShowName(entry.NameText()));
      html += Figure(made->second.images,
                     Shown(PictureFileName(i, entry.NameText())) + kind + AttachedPalettes(entry, bytes), page);
    } else {
      // EXPORT skips it too: no file name to give.
      const char* why = made->second.outcome == shapes::PictureOutcome::kTooLarge ? "too large" : "not shown";
      html += "<figure class=\"skipped\"><figcaption>" + Shown(PictureFileStem(i, entry.NameText())) + kind +
              "<br>" + why + "</figcaption></figure>\n";
    }
  }
  return html + "</div></section>\n";
}

bool IsTgaName(std::string_view name) {
  return name.size() > 4 && EqualIgnoringCase(name.substr(name.size() - 4), ".tga");
}

// A TGA picture an archive holds (a car's skin), plain or as one stream,
// under its stored name; one that does not decode is named as not shown.
std::string TgaSection(const ArchiveReader& archive, const DirectoryEntry& entry, Page& page) {
  std::vector<uint8_t> bytes = archive.ReadEntry(entry, entry.Size, site::kShapeReadEntry);
  if (bytes.size() >= 2 && IsStreamSignature(bytes[0], bytes[1])) {
    std::vector<uint8_t> decoded;
    if (DecodeStream(bytes, decoded) == DecodeStatus::kOk) bytes = std::move(decoded);
  }
  std::string html = "<section><h2>" + Shown(entry.Name) + "</h2>\n<div class=\"pictures\">\n";
  const std::optional<shapes::Picture> picture = shapes::ReadTga(bytes);
  if (picture) {
    console::Progress("Previewing " + ShowName(entry.Name));
    html += Figure(*picture,
                   Shown(entry.Name) + "<br>TGA " + std::to_string(picture->width) + "x" +
                       std::to_string(picture->height),
                   page);
  } else {
    html += "<figure class=\"skipped\"><figcaption>" + Shown(entry.Name) + "<br>TGA not shown</figcaption></figure>\n";
  }
  return html + "</div></section>\n";
}

std::string ArchiveSections(const std::string& name, ArchiveReader& archive, Page& page) {
  std::string html;
  if (archive.is_package()) {
    html = Preformatted(PackageLines(name, archive.package(), PackageShapeCounts(archive)));
  } else {
    const std::vector<ListedEntry> entries = DescribeEntries(archive);
    html = Preformatted({ArchiveLine(name, MagicText(archive.directory()), archive.compressed(), entries.size())}) +
           Preformatted(EntryLines(entries));
  }
  std::vector<uint8_t> stored;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape) {
      if (IsTgaName(entry.Name) && archive.Holds(entry)) html += TgaSection(archive, entry, page);
      continue;
    }
    if (!shape->sound()) StopDamagedShapeFile(name + "/" + entry.Name);
    html += ShapeSection(entry.Name, *shape, shape->Bytes(stored), true, page);
  }
  archive.Close(site::kShapeCloseArchive);
  return html;
}

// Drops a "_shapes" ending only when OutputStem added it to the whole name, which the length
// tells: seven characters more than the name. If "cars" has the stem "cars_shapes", the page is
// "cars.html"; a file "cars_shapes.ext" with that same stem keeps "cars_shapes.html".
std::string PageName(const std::string& name) {
  const std::string stem = OutputStem(name);
  const std::string bare = stem.ends_with("_shapes") && stem.size() == name.size() + 7 ? name : stem;
  return bare + ".html";
}

// False when the page is refused: its name, made up here, is never
// reached through a link.
bool PreviewOne(const std::string& name) {
  ShapeSource source(name);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + Shown(name) +
                     "</title><style>" + kStyle + "</style></head><body>\n<h1>" + Shown(name) + "</h1>\n";
  Page figures;
  html += source.is_archive() ? ArchiveSections(name, source.archive(), figures)
                              : ShapeSection(name, source.shape(), source.shape_bytes(), false, figures);
  html += "</body></html>\n";
  const std::string page = PageName(name);
  console::Progress("Writing " + ShowName(page));
  OutputFolder output;
  OpenOutputFolder(output, FolderPart(page));
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(html.data()), html.size());
  if (WriteMadeUpFile(output, NamePart(page), bytes, Durability::kSynced)) return true;
  console::WriteNote("QUORVEL ERROR: Unsafe Output Name " + ShowName(page));
  return false;
}

// No page may take the place of a file named to the run, whatever name,
// case or link leads to it: checked for every page before any is written.
void StopIfAPageWouldReplaceAnInput(const std::vector<std::string>& names) {
  const NamedInputs inputs(names);
  for (const std::string& name : names) {
    const std::string page = PageName(name);
    if (inputs.Holds(page)) {
      StopWithError("Page Would Overwrite Input " + ShowName(page), kExitRefusedName);
    }
  }
}

}  // namespace

// Packs three bytes into a 24-bit number and writes it as four 6-bit digits. Bytes past the end
// count as zero and their digits become "=", so the single byte 77 gives 19 and 16, which is
// "TQ==". Empty input gives an empty string.
std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes need 2 groups, hence 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                       (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

void PreviewFiles(const std::vector<std::string>& names) {
  StopIfAPageWouldReplaceAnInput(names);
  bool refused = false;
  for (const std::string& name : names) refused = !PreviewOne(name) || refused;
  if (refused) Stop(kExitRefusedName);
}

}  // namespace quorvel
