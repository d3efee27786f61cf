#!/usr/bin/env bash
# PREVIEW's pages in a real browser: the program writes the pages of a shape
# file of every code and of an archive of 500 shape entries, and headless
# Chromium opens each (a copy with a checking script added before </body>)
# with no network; every image must have decoded, at the size the page
# states for it.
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
  document.body.setAttribute("data-check", "images " + images.length + " bad " + bad.length);
});
</script>'

failed=0
# The pictures each page must show: 15 of every.fsh (its palette and its one
# record of a code out of scope show none), three per entry of many.viv.
for page in "every 15" "many 1500"; do
  set -- $page
  name=$1 expected=$2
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
  if [[ "$result" != "data-check=\"images $expected bad 0\"" ]]; then
    echo "$name.html: expected $expected images, all decoded at their size"
    tail -5 "$scratch/browser-$name.log"
    failed=1
  fi
  if [[ -n "${QUORVEL_SCREENSHOT_DIR:-}" ]]; then
    timeout 120 "$browser" "${flags[@]}" --window-size=1280,1600 \
      --screenshot="$QUORVEL_SCREENSHOT_DIR/$name.png" "file://$scratch/$name.html" >/dev/null 2>&1
  fi
done
exit $failed
