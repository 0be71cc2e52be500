#!/usr/bin/env bash
# Renders icons/icon.svg into the bundle icons and dist/icon.png (run by hand after changing the
# artwork; the renders are committed). Needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")/../icons"
render() { rsvg-convert -w "$1" -h "$1" icon.svg -o "$2"; }
tmp=$(mktemp -d)
for s in 16 24 32 48 64 128 256 512; do render "$s" "$tmp/$s.png"; done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
cp "$tmp/256.png" icon.png
cp "$tmp/256.png" ../dist/icon.png
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def png(s): return open(f"{tmp}/{s}.png", "rb").read()
# icon.ico: six 32-bit images stored as PNG.
sizes = [16, 24, 32, 48, 64, 256]
imgs = [png(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, imgs):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(imgs))
# icon.icns: PNG entries ic07 (128), ic08 (256), ic09 (512).
body = b""
for tag, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
    data = png(s)
    body += tag + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
rm -r "$tmp"
