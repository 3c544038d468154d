#!/usr/bin/env bash
# Renders the program's icon (packaging/molvar_bsl.svg) into the files the
# windows take it from, kept in app/icons/: PNGs of several sizes for the Qt
# window (app/icons/icons.qrc) and molvar_bsl.ico for the Windows window's
# resource (app/win32/molvar_bsl.rc), its sizes up to 64 as 32-bit bitmaps
# and 256 as PNG, as Windows icons hold them. Run it again after changing
# the SVG; needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
out=app/icons
mkdir -p "$out"
sizes="16 24 32 48 64 256"
for s in $sizes; do
  rsvg-convert -w "$s" -h "$s" packaging/molvar_bsl.svg -o "$out/molvar_bsl-$s.png"
done
python3 - "$out" $sizes <<'PY'
import struct, sys, zlib

def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat = 8, b''
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour == 6 and interlace == 0, 'RGBA, 8 bits, not interlaced'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b, c = prev[x], prev[x - 4] if x >= 4 else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows, data

out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = []
for s in sizes:
    w, h, rows, png = read_png(f'{out}/molvar_bsl-{s}.png')
    if s >= 256:
        images.append((s, png))
        continue
    # A bitmap entry: the header with twice the height (colour and mask),
    # the rows bottom up in BGRA, then the AND mask (all shown: alpha rules).
    pixels = b''.join(bytes(r[i + k] for i in range(0, len(r), 4) for k in (2, 1, 0, 3)) for r in reversed(rows))
    mask = b'\0' * (((w + 31) // 32) * 4 * h)
    head = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    images.append((s, head + pixels + mask))
ico = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
body = b''
for s, blob in images:
    ico += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(blob), offset + len(body))
    body += blob
open(f'{out}/molvar_bsl.ico', 'wb').write(ico + body)
PY
ls -l "$out"
