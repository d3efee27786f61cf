#include "modes/preview.h"

#include <cstdint>

#include "archive/entry_names.h"
#include "modes/list.h"
#include "modes/shape_output.h"
#include "shapes/pixels.h"
#include "shapes/images/png.h"
#include "support/console.h"
#include "support/error_site.h"
#include "support/paths.h"
#include "support/stop.h"

namespace quorvel {
namespace {

constexpr uint32_t kThumbnailWidth = 256;
// Pictures smaller than this are shown larger, pixel for pixel, so that a
// 2 x 2 texture can be seen.
constexpr uint32_t kLeastShownWidth = 64;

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
    ".skipped{color:#a00}";

std::string Figure(const shapes::Picture& picture, const std::string& caption) {
  const shapes::Picture thumbnail = shapes::Thumbnail(picture, kThumbnailWidth);
  uint32_t scale = 1;
  while (thumbnail.width * (scale + 1) <= kLeastShownWidth && thumbnail.height * (scale + 1) <= kLeastShownWidth) {
    ++scale;
  }
  const std::string width = std::to_string(thumbnail.width), height = std::to_string(thumbnail.height);
  return "<figure><img src=\"data:image/png;base64," + Base64(shapes::EncodePng(thumbnail)) +
         "\" width=\"" + std::to_string(thumbnail.width * scale) + "\" height=\"" +
         std::to_string(thumbnail.height * scale) + "\" data-width=\"" + width + "\" data-height=\"" +
         height + "\" alt=\"\"><figcaption>" + caption + "</figcaption></figure>\n";
}

// The pictures of one sound shape file, one figure each; a heading of its
// own for an archive's entry (a page of one shape file has its name above).
std::string ShapeSection(const std::string& title, const shapes::StoredShape& shape,
                         std::span<const uint8_t> bytes, bool heading) {
  const shapes::ShapeFile& file = shape.read.file;
  std::string html = "<section>";
  if (heading) html += "<h2>" + Shown(title) + "</h2>";
  html += '\n';
  html += Preformatted(ShapeFileLines(title, shape));
  html += "<div class=\"pictures\">\n";
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const shapes::Record& first = file.entries[i].first();
    if (shapes::IsPaletteType(first.type())) continue;
    std::string caption = Shown(PictureFileStem(i, file.entries[i].NameText())) + "<br>" +
                          Escaped(KindWord(first.code));
    if (first.header) {
      caption += ' ' + std::to_string(first.header->width) + 'x' + std::to_string(first.header->height);
    }
    const shapes::EntryPicture picture = shapes::DecodeEntryPicture(file, bytes, i);
    if (picture.outcome == shapes::PictureOutcome::kDecoded) {
      console::Progress("Previewing " + ShowName(title) + " " + ShowName(file.entries[i].NameText()));
      html += Figure(picture.picture, caption);
    } else {
      html += "<figure class=\"skipped\"><figcaption>" + caption + "<br>not shown</figcaption></figure>\n";
    }
  }
  return html + "</div></section>\n";
}

std::string ArchiveSections(const std::string& name, ArchiveReader& archive) {
  const std::vector<ListedEntry> entries = DescribeEntries(archive);
  std::string html =
      Preformatted({ArchiveLine(name, MagicText(archive.directory()), archive.compressed(), entries.size())}) +
      Preformatted(EntryLines(entries));
  std::vector<uint8_t> stored;
  for (const DirectoryEntry& entry : archive.directory().entries) {
    const std::optional<shapes::StoredShape> shape = ShapeOfEntry(archive, entry, stored);
    if (!shape) continue;
    if (!shape->sound()) StopDamagedShapeFile(name + "/" + entry.Name);
    html += ShapeSection(entry.Name, *shape, shape->Bytes(stored), true);
  }
  archive.Close(site::kShapeCloseArchive);
  return html;
}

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
  html += source.is_archive() ? ArchiveSections(name, source.archive())
                              : ShapeSection(name, source.shape(), source.shape_bytes(), false);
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

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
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
