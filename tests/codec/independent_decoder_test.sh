#!/bin/bash
# Reads the smallest-stream encoder's sample streams back with a decoder of
# another make, the npm package qfs-compression 0.2.3 under node, and
# compares the bytes with the inputs.
#   independent_decoder_test.sh WRITE_BEST_STREAMS PACKAGE_FOLDER
# The package is installed into PACKAGE_FOLDER once. Exit 77 (skipped)
# without node and npm.
set -u
writer=$1
package_folder=$2
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node or npm missing: skipped"
  exit 77
fi
if [[ ! -f "$package_folder/node_modules/qfs-compression/package.json" ]]; then
  mkdir -p "$package_folder" &&
    (cd "$package_folder" && npm install --no-audit --no-fund --no-save qfs-compression@0.2.3 >/dev/null) ||
    { echo "npm could not install qfs-compression@0.2.3"; exit 1; }
fi
samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
"$writer" "$samples" || exit 1
NODE_PATH="$package_folder/node_modules" node - "$samples" <<'SCRIPT'
const { decompress } = require("qfs-compression");
const fs = require("fs");
const path = require("path");
const folder = process.argv[2];
let checked = 0;
let failed = 0;
for (const name of fs.readdirSync(folder).filter((n) => n.endsWith(".bin")).sort()) {
  const input = fs.readFileSync(path.join(folder, name));
  const stream = fs.readFileSync(path.join(folder, name.replace(/\.bin$/, ".qfs")));
  let decoded;
  try {
    decoded = Buffer.from(decompress(stream));
  } catch (error) {
    console.log(`${name}: the decoder refused the stream: ${error.message}`);
    failed++;
    continue;
  }
  if (!decoded.equals(input)) {
    console.log(`${name}: decoded ${decoded.length} bytes differ from the ${input.length} of the input`);
    failed++;
  }
  checked++;
}
console.log(`${checked} streams read back, ${failed} failed`);
process.exit(failed === 0 && checked > 0 ? 0 : 1);
SCRIPT
