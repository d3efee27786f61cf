#!/usr/bin/env bash
# PREVIEW's pages in a real browser: the program writes the pages of a shape
# file of every code and of an archive of 500 shape entries and a TGA skin,
# and headless Chromium opens each (a copy with a checking script added
# before </body>) with no network; every image must have decoded, at the
# size the page states for it; the full-size view of a picture (of one
# scaled down where there is one) must open at the picture's own size with
# no script of the page's; palettes must show as swatches and the TGA
# picture as a picture.
#
#   preview_browser_test.sh PROGRAM FIXTURE_WRITER [--wine]
#
# With QUORVEL_SCREENSHOT_DIR set, a screenshot of each page is left there
# to be looked at. Exits 77 (skipped) when Chromium is missing.
set -u

program=${1:?usage: preview_browser_test.sh PROGRAM FIXTURE_WRITER [--wine]}
fixtures=${2:?usage: preview_browser_test.sh PROGRAM FIXTURE_WRITER [--wine]}
wine=${3:-}
# Wine with a fixed address layout: see cmake/wine-runner.sh.
wine_runner=(wine)
setarch "$(uname -m)" -R true 2>/dev/null && wine_runner=(setarch "$(uname -m)" -R wine)

browser=$(command -v chromium || command -v chromium-browser || true)
if [[ -z "$browser" ]]; then
  echo "skipped: chromium is not installed"
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-browser-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$program" "$scratch/"
copy="$scratch/$(basename "$program")"
"$fixtures" "$scratch" 500 || { echo "could not write the fixtures"; exit 1; }

# The Windows build takes relative names from its own folder: the scratch.
(cd "$scratch" && if [[ "$wine" == --wine ]]; then "${wine_runner[@]}" "$copy" PREVIEW every.fsh many.viv; else
  "$copy" PREVIEW every.fsh many.viv; fi) >"$scratch/run.log" 2>&1
status=$?
if [[ $status -ne 0 ]]; then
  echo "PREVIEW ended with exit status $status"
  cat "$scratch/run.log"
  exit 1
fi

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$scratch/profile")
# The browser's sandbox refuses to start as root.
[[ $(id -u) -eq 0 ]] && flags+=(--no-sandbox)

check='<script>
window.addEventListener("load", () => {
  const images = Array.from(document.images);
  const bad = images.filter(i => !i.complete || i.naturalWidth === 0 ||
      String(i.naturalWidth) !== i.dataset.width || String(i.naturalHeight) !== i.dataset.height);
  // The full-size view: the figure a picture links to, as a click opens it.
  const full = document.querySelector("img.full");
  const figure = full ? full.closest("figure") : document.querySelector("figure[id]");
  const link = figure.querySelector("a[href=\"#" + figure.id + "\"]");
  link.click();
  const shown = full || figure.querySelector("img");
  const rect = shown.getBoundingClientRect();
  const thumb = figure.querySelector("img.thumb");
  // (No ampersand here: the shell would put the matched text in its place.)
  const opened = [getComputedStyle(figure).position === "fixed", rect.width === shown.naturalWidth,
      rect.height === shown.naturalHeight, !thumb || getComputedStyle(thumb).display === "none"].every(Boolean);
  const swatches = Array.from(document.querySelectorAll(".swatches span")).filter(s =>
      [s.getBoundingClientRect().width === 16, getComputedStyle(s).backgroundImage.includes("rgb")].every(Boolean));
  const tga = Array.from(document.querySelectorAll("figure")).filter(f =>
      [/TGA \d+x\d+/.test(f.textContent), f.querySelector("img")].every(Boolean)).filter(f =>
      f.querySelector("img").naturalWidth > 0);
  document.body.setAttribute("data-check", "images " + images.length + " bad " + bad.length +
      " full " + (opened ? "opens" : "closed") + " swatches " + (swatches.length > 0 ? "shown" : "none") +
      " tga " + tga.length);
});
</script>'

failed=0
# What each page must show: 15 pictures of every.fsh (its palette and its
# one record of a code out of scope show none) and its palettes as
# swatches; three pictures per entry of many.viv and the TGA skin, scaled
# down, with its full-size copy.
for page in "every|images 15 bad 0 full opens swatches shown tga 0" \
            "many|images 1502 bad 0 full opens swatches none tga 1"; do
  name=${page%%|*} expected=${page#*|}
  if [[ ! -f "$scratch/$name.html" ]]; then
    echo "$name.html was not written"
    failed=1
    continue
  fi
  html=$(<"$scratch/$name.html")
  printf '%s\n' "${html/<\/body>/$check</body>}" >"$scratch/check-$name.html"
  start=$(date +%s.%N)
  dom=$(timeout 120 "$browser" "${flags[@]}" --virtual-time-budget=30000 --dump-dom \
    "file://$scratch/check-$name.html" 2>"$scratch/browser-$name.log")
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  result=$(grep -o 'data-check="[^"]*"' <<<"$dom" | head -1)
  echo "$name.html: $result (opened in ${seconds}s)"
  if [[ "$result" != "data-check=\"$expected\"" ]]; then
    echo "$name.html: expected $expected"
    tail -5 "$scratch/browser-$name.log"
    failed=1
  fi
  if [[ -n "${QUORVEL_SCREENSHOT_DIR:-}" ]]; then
    timeout 120 "$browser" "${flags[@]}" --window-size=1280,1600 \
      --screenshot="$QUORVEL_SCREENSHOT_DIR/$name.png" "file://$scratch/$name.html" >/dev/null 2>&1
  fi
done
exit $failed
