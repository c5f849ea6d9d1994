#!/usr/bin/env python3
"""Writes the seed corpus of the PNG fuzz target (fuzz/corpus/fuzz_png), one small PNG for each path of
the reader: the carrier forms (RGB with chunks before and after the image data, RGBA), the forms that
are converted (palette with transparency, grey at 2 bits, grey with alpha), a 16-bit picture that is
refused, and a stream cut short. Every sample byte is 7 x + 13 y (x the byte's place in its row after
the filter byte, y the row); the image data is zlib at level 9, so the files come out byte for byte.

Usage from the repository root: python3 fuzz/make_png_seeds.py [FOLDER]   (default fuzz/corpus/fuzz_png)
"""
import pathlib
import struct
import sys
import zlib


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def header(w: int, h: int, depth: int, colour: int) -> bytes:
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))


def rows(h: int, row_bytes: int, sample=lambda x, y: (7 * x + 13 * y) & 0xFF) -> bytes:
    """Unfiltered scanlines (filter byte 0) of row_bytes bytes each."""
    return b"".join(bytes([0] + [sample(x, y) for x in range(row_bytes)]) for y in range(h))


def png(*chunks: bytes) -> bytes:
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks) + chunk(b"IEND", b"")


def image(w, h, depth, colour, row_bytes, *extra_before, after=(), sample=None, cut=None):
    data = zlib.compress(rows(h, row_bytes, sample) if sample else rows(h, row_bytes), 9)
    if cut is not None:
        data = data[:cut]
    return png(header(w, h, depth, colour), *extra_before, chunk(b"IDAT", data), *after)


SEEDS = {
    # An 8-bit RGB carrier with a text chunk and a safe-to-copy chunk before the image data, a time
    # chunk and an unsafe unknown chunk after it.
    "rgb_chunks.png": image(8, 6, 8, 2, 8 * 3, chunk(b"tEXt", b"Comment\x00seed"), chunk(b"teSt", b"safe"),
                            after=(chunk(b"tIME", bytes([0x07, 0xEA, 12, 14, 1, 2, 3])), chunk(b"unSF", b"x"))),
    # An 8-bit RGBA carrier.
    "rgba.png": image(5, 4, 8, 6, 5 * 4),
    # A palette of 16 colours with one transparent entry, index x + y.
    "palette.png": image(6, 5, 8, 3, 6, chunk(b"PLTE", bytes(range(48))), chunk(b"tRNS", b"\x80"),
                         sample=lambda x, y: (x + y) % 16),
    # Grey at 2 bits a pixel (9 pixels: three bytes a row, the last one part padding).
    "grey2.png": image(9, 3, 2, 0, 3),
    # Grey with alpha.
    "greyalpha.png": image(4, 4, 8, 4, 4 * 2),
    # 16 bits a channel, which is refused.
    "deep.png": image(3, 3, 16, 2, 3 * 6),
    # A 16 x 16 RGB picture whose compressed stream ends after 40 bytes.
    "cut_stream.png": image(16, 16, 8, 2, 16 * 3, cut=40),
}


def main() -> int:
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus" / "fuzz_png")
    out.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
