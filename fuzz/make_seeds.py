#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Deterministic: running it again gives the same files. The .lzma seeds come from
Python's liblzma binding and the hand-made streams of tests/data/lzma-alone; the ELF
seeds are small files in the shapes the readers meet (the ELF wrapper and the linked
loader), built here field by field. Other files in the corpus folders are inputs
that once found a fault, kept as they are.
"""
import lzma
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"
TEST_STREAMS = ROOT.parent / "tests" / "data" / "lzma-alone"


def target_dir(name):
    # Files already there stay: inputs that once found a fault are kept beside the
    # seeds made here, so that every run replays them.
    d = CORPUS / name
    d.mkdir(parents=True, exist_ok=True)
    return d


def sample_data():
    text = b"Decompressing kernel... done!\nStarting kernel at 80060000...\n\n" * 3
    words = b"".join(struct.pack(">I", 0x27BDFFE0 + (i % 7) * 4) for i in range(64))
    ramp = bytes(range(256))
    return {"text": text, "words": words, "ramp": ramp, "zeros": bytes(300), "one": b"A"}


# ---- lzma_stream_fuzz: whole .lzma streams --------------------------------------
def raw_lzma1(data, lc, lp, pb, preset=6):
    filters = [{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": 1 << 16,
                "lc": lc, "lp": lp, "pb": pb}]
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def stream(data, lc, lp, pb, declared):
    props = (pb * 5 + lp) * 9 + lc
    return struct.pack("<BIQ", props, 1 << 16, declared) + raw_lzma1(data, lc, lp, pb)


def lzma_stream_seeds():
    d = target_dir("lzma_stream_fuzz")
    for f in sorted(TEST_STREAMS.glob("*.lzma")):
        shutil.copy(f, d / f.name)
    data = sample_data()
    for name, (lc, lp, pb) in {"lc1lp2pb2": (1, 2, 2), "lc3lp0pb2": (3, 0, 2),
                               "lc0lp4pb4": (0, 4, 4), "lc8lp4pb0": (8, 4, 0)}.items():
        for kind, blob in data.items():
            if lc + lp > 4:  # liblzma encodes lc + lp <= 4 only: declare other props
                s = bytearray(stream(blob, 1, 2, 2, len(blob)))
                s[0] = (pb * 5 + lp) * 9 + lc
                (d / f"{name}-{kind}-foreign-props.lzma").write_bytes(bytes(s))
                continue
            (d / f"{name}-{kind}-exact.lzma").write_bytes(stream(blob, lc, lp, pb, len(blob)))
        blob = data["text"]
        if lc + lp <= 4:
            (d / f"{name}-marker-early.lzma").write_bytes(
                stream(blob, lc, lp, pb, len(blob) + 100))
            (d / f"{name}-cut-short.lzma").write_bytes(stream(blob, lc, lp, pb, len(blob) // 2))
    (d / "props-225.lzma").write_bytes(b"\xe1" + stream(b"x", 0, 0, 0, 1)[1:])
    (d / "five-bytes-size-0.lzma").write_bytes(struct.pack("<BIQ", 0x5D, 1 << 16, 0) + bytes(5))


# ---- lzma_roundtrip_fuzz: settings bytes, then data ------------------------------
def roundtrip_seeds():
    d = target_dir("lzma_roundtrip_fuzz")
    settings = [(0x21, 0x02, 0, 0), (0x03, 0x32, 1, 0), (0x40, 0x14, 2, 7), (0x00, 0x20, 2, 0)]
    for i, (kind, blob) in enumerate(sample_data().items()):
        for j, s in enumerate(settings):
            (d / f"{kind}-{j}").write_bytes(bytes(s) + blob)


# ---- lp_print_fuzz: control byte, 8 words, format NUL strings --------------------
def lp_print_seed(fmt, values=(), strings=(), busy=0):
    mask = 0
    for i in range(min(len(strings), 8)):
        mask |= 1 << i
    # string words come first, numbers after them
    words = [0] * len(strings) + list(values)
    words = (words + [0] * 8)[:8]
    head = bytes([busy | (mask << 2) & 0xFC]) + b"".join(struct.pack("<I", w & 0xFFFFFFFF)
                                                       for w in words)
    return head + b"\0".join([fmt] + list(strings))


def lp_print_seeds():
    d = target_dir("lp_print_fuzz")
    cases = [
        (b"Starting kernel at %08x...\n\n", [0x80060000]),
        (b"%5d|%-5d|%05d|%-05d|%03d", [42, 42, 42, 0xFFFFFFD6, 0xFFFFFFD6]),
        (b"%d %u %o %O %b %x %X %05X", [0x80000000, 0xFFFFFFFF, 8, 0x1FF, 5, 0x81DF3680,
                                         0x81DF3680, 0xAB]),
        (b"%032b %00005d %l05d %.5d %8.3x %.x", [5, 3, 3, 3, 0xAB, 0x1F]),
        (b"%-l5d%d %0-5d %5ld %lld %l%d %% %5% %q %i%d", [3, 7]),
        (b"%c%5c%-5c%05c%c%3c%-3c", [0x41424344, 0x41, 0x41, 0x41, 0, 0, 0]),
        (b"%256d%257d", [1, 1]),
        (b"%-256c%257c", [0x41, 0x41]),
        (b"%4294967297d %2147483648d %-2147483648d %4294967295c", [5, 5, 5, 0x41]),
        (b"abc%-05.3", []),
        (b"x" * 256, []),
        (b"xy%d" + b"z" * 257, [1]),
        (b"%\n%", []),
    ]
    for i, (fmt, values) in enumerate(cases):
        (d / f"numbers-{i:02d}").write_bytes(lp_print_seed(fmt, values, busy=i & 3))
    strings = [
        (b"%5s|%-5s|%05s|%.2s|%3s|%s", [b"ab", b"ab", b"ab", b"abcdef", b"", b""]),
        (b"%-256s%s", [b"x", b"y" * 256]),
        (b"%s", [b"y" * 257]),
        (b"%2147483648s %s", [b"ab", b"line\nbreak"]),
    ]
    for i, (fmt, texts) in enumerate(strings):
        (d / f"strings-{i:02d}").write_bytes(lp_print_seed(fmt, strings=texts, busy=i & 3))


# ---- ELF readers: the wrapper's shape and the linked loader's -------------------
def elf32(entry, segments, sections, symbols):
    """segments: [(type, vaddr, flags, bytes)]; sections: [(name, type, flags, addr,
    bytes or size for NOBITS, align)]; symbols: [(name, value, info, shndx)]."""
    shstr = b"\0"
    names = {}
    for n in [s[0] for s in sections] + [".symtab", ".strtab", ".shstrtab"]:
        names[n] = len(shstr)
        shstr += n.encode() + b"\0"
    strtab = b"\0"
    sym_bytes = bytes(16)
    for name, value, info, shndx in symbols:
        sym_bytes += struct.pack(">IIIBBH", len(strtab), value, 0, info, 0, shndx)
        strtab += name.encode() + b"\0"

    out = bytearray(52 + 32 * len(segments))
    headers = [bytes(40)]
    for (name, typ, flags, addr, body, align) in sections:
        while len(out) % max(align, 1):
            out.append(0)
        off = len(out)
        if typ == 8:
            size = body
        else:
            size = len(body)
            out += body
        headers.append(struct.pack(">10I", names[name], typ, flags, addr, off, size, 0, 0,
                                   align, 0))
    seg_table = []
    for typ, vaddr, flags, body in segments:
        off = out.find(body) if body else 0
        if off < 0:  # a segment that no section covers
            off = len(out)
            out += body
        seg_table.append(struct.pack(">8I", typ, off, vaddr, vaddr, len(body), len(body),
                                     flags, 4))
    nsec = len(sections) + 1
    for name, body, typ, link, info, entsize, align in [
            (".symtab", sym_bytes, 2, nsec + 1, 1, 16, 4),
            (".strtab", strtab, 3, 0, 0, 0, 1),
            (".shstrtab", shstr, 3, 0, 0, 0, 1)]:
        while len(out) % align:
            out.append(0)
        headers.append(struct.pack(">10I", names[name], typ, 0, 0, len(out), len(body), link,
                                   info, align, entsize))
        out += body
    while len(out) % 4:
        out.append(0)
    shoff = len(out)
    for h in headers:
        out += h
    ident = b"\x7fELF\x01\x02\x01" + bytes(9)
    out[0:52] = ident + struct.pack(">HHIIIIIHHHHHH", 2, 8, 1, entry, 52 if segments else 0,
                                    shoff, 0, 52, 32, len(segments), 40, len(headers),
                                    len(headers) - 1)
    for i, ph in enumerate(seg_table):
        out[52 + 32 * i:84 + 32 * i] = ph
    return bytes(out)


def elf_seeds():
    link = 0x81800000
    code = bytes.fromhex("3c1d8180 27bd1000 0c600010 00000000 1000ffff 00000000")
    rodata = b"Decompressing kernel... \0\0\0\0done!\n\0\0"
    stream_bytes = struct.pack("<BIQ", 0x6D, 1 << 23, 16) + bytes(range(1, 20))
    stream_start = link + len(code) + len(rodata)
    image_end = stream_start + len(stream_bytes)
    bss_start = (image_end + 7) & ~7
    linked = elf32(
        link, [(1, link, 5, code + rodata + stream_bytes)],
        [(".text", 1, 6, link, code, 4), (".rodata", 1, 2, link + len(code), rodata, 4),
         (".lzma_stream", 1, 2, stream_start, stream_bytes, 1),
         (".bss", 8, 3, bss_start, 28, 4)],
        [("startup", link, 0x10, 1), ("stream_start", stream_start, 0x10, 3),
         ("image_end", image_end, 0x10, 3), ("bss_start", bss_start, 0x10, 4),
         ("bss_end", bss_start + 32, 0x10, 4), ("stack_top", bss_start + 32 + 0x2000, 0x10, 0xFFF1)])
    flat = code + rodata + stream_bytes
    load = 0x80060000
    wrapper = elf32(
        load, [(1, load, 5, flat)], [(".text", 1, 6, load, flat, 1)],
        [("", load, 0x03, 1), ("startup", load, 0x10, 1),
         ("_binary_loader_bin_size", len(flat), 0x10, 0xFFF1),
         ("_binary_loader_bin_start", load, 0x10, 1),
         ("_binary_loader_bin_end", load + len(flat), 0x10, 1)])
    bare = elf32(load, [(1, load, 7, code)], [], [])
    for target in ("board_elf_fuzz", "image_elf_fuzz"):
        d = target_dir(target)
        (d / "linked-loader.elf").write_bytes(linked)
        (d / "wrapper.elf").write_bytes(wrapper)
        (d / "segment-only.elf").write_bytes(bare)


if __name__ == "__main__":
    lzma_stream_seeds()
    roundtrip_seeds()
    lp_print_seeds()
    elf_seeds()
