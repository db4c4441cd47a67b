#!/usr/bin/env python3
"""Hostile inputs for the signers, made on the spot rather than stored.

    make_hostile_corpus.py make FOLDER     writes the inputs and FOLDER/cases.tsv
    make_hostile_corpus.py large-pdf FILE MB  a one-page PDF of MB megabytes, sparse where the file
                                           system allows (an unused stream of zeros)
    make_hostile_corpus.py check-zip FILE  strict ZIP check: every local header agrees with the
                                           central directory (no ZIP64 sizes in one but not the other)

cases.tsv has one case a line, tab-separated:
    id  format  files (';' between the files of one container)  engine  cli  options
where engine and cli are the expected outcome of each path: "signed" (an output that its independent
verifier accepts) or "refused" (a clear failure, nothing written). options are extra CLI arguments,
';'-separated ("-" for none).
"""

import os
import struct
import sys
import zipfile


def pdf_with_objects(objects, size=None, root=1, mediabox="[0 0 595 842]"):
    """A PDF whose objects carry the given numbers: objects is a list of (number, body), and the
    page body may use {mediabox}. The cross-reference table has one subsection per object."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body.replace("{mediabox}", mediabox).encode())
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for number in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (number, offsets[number])
    if size is None:
        size = max(offsets) + 1
    out += b"trailer\n<</Size %d/Root %d 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (size, root, xref)
    return bytes(out)


def simple_pdf(mediabox="[0 0 595 842]", first=1, size=None):
    """Catalog, pages and one page, numbered from `first`."""
    c, p, g = first, first + 1, first + 2
    return pdf_with_objects(
        [
            (c, "<</Type/Catalog/Pages %d 0 R>>" % p),
            (p, "<</Type/Pages/Kids[%d 0 R]/Count 1>>" % g),
            (g, "<</Type/Page/Parent %d 0 R/MediaBox{mediabox}>>" % p),
        ],
        size=size,
        root=c,
        mediabox=mediabox,
    )


def nested_xml(depth):
    return b"<?xml version=\"1.0\"?>\n" + b"<a>" * depth + b"x" + b"</a>" * depth + b"\n"


def namespaces_xml(count):
    declarations = b"".join(b' xmlns:p%d="urn:n:%d"' % (i, i) for i in range(count))
    return b"<?xml version=\"1.0\"?>\n<root" + declarations + b"><child>text</child></root>\n"


def write(folder, name, data, mode=0o644):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    cases = []

    def case(case_id, fmt, files, engine, cli, options="-"):
        cases.append((case_id, fmt, ";".join(files), engine, cli, options))

    # XAdES: depth and namespace declarations are bounded, large text still signs.
    write(folder, "deep200000.xml", nested_xml(200000))
    case("xml-depth-200000", "xades", ["deep200000.xml"], "refused", "refused")
    write(folder, "deep40000.xml", nested_xml(40000))
    case("xml-depth-40000", "xades", ["deep40000.xml"], "refused", "refused")
    write(folder, "deep200.xml", nested_xml(200))
    case("xml-depth-200", "xades", ["deep200.xml"], "signed", "signed")
    write(folder, "ns50000.xml", namespaces_xml(50000))
    case("xml-namespaces-50000", "xades", ["ns50000.xml"], "refused", "refused")
    write(folder, "ns40.xml", namespaces_xml(40))
    case("xml-namespaces-40", "xades", ["ns40.xml"], "signed", "signed")
    write(folder, "bigtext.xml", b"<?xml version=\"1.0\"?>\n<doc><data>" + b"QUJD" * (2 * 1024 * 1024) + b"</data></doc>\n")
    case("xml-8mb-text-node", "xades", ["bigtext.xml"], "signed", "signed")
    write(
        folder,
        "laughs.xml",
        b'<?xml version="1.0"?>\n<!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>\n<l>&b;</l>\n',
    )
    case("xml-entities", "xades", ["laughs.xml"], "refused", "refused")
    write(folder, "truncated.xml", nested_xml(10)[:-20])
    case("xml-truncated", "xades", ["truncated.xml"], "refused", "refused")

    # PAdES: object numbers at and past the format's limit, an absurd /Size, absurd page boxes.
    write(folder, "obj2147483640.pdf", simple_pdf(first=2147483640))
    case("pdf-object-number-2^31", "pades", ["obj2147483640.pdf"], "refused", "refused")
    write(folder, "obj8388600.pdf", simple_pdf(first=8388600))
    case("pdf-object-number-near-limit", "pades", ["obj8388600.pdf"], "signed", "signed")
    write(folder, "obj8388605.pdf", simple_pdf(first=8388603))
    case("pdf-object-number-at-limit", "pades", ["obj8388605.pdf"], "refused", "refused")
    write(folder, "size-huge.pdf", simple_pdf(size=99999999999))
    case("pdf-size-huge", "pades", ["size-huge.pdf"], "refused", "refused")
    write(folder, "box-huge.pdf", simple_pdf(mediabox="[0 0 99999999999999999999.5 99999999999999999999.5]"))
    case("pdf-page-box-huge", "pades", ["box-huge.pdf"], "signed", "signed", "--stamp=1:20:20:120:60")
    write(folder, "box-negative.pdf", simple_pdf(mediabox="[-99999999999999999999.5 -99999999999.5 0 0]"))
    case("pdf-page-box-negative", "pades", ["box-negative.pdf"], "signed", "signed", "--stamp=1:20:20:120:60")
    write(folder, "truncated.pdf", simple_pdf()[:150])
    case("pdf-truncated", "pades", ["truncated.pdf"], "refused", "refused")
    write(folder, "startxref-overflow.pdf", simple_pdf().replace(b"startxref\n", b"startxref\n184467440737095516160"))
    case("pdf-startxref-overflow", "pades", ["startxref-overflow.pdf"], "refused", "refused")
    write(folder, "private.pdf", simple_pdf(), 0o600)
    case("pdf-private-permissions", "pades", ["private.pdf"], "signed", "signed")

    # ASiC: names that a container cannot hold as they are.
    os.makedirs(os.path.join(folder, "asic"), exist_ok=True)
    for name in ["META-INF", "meta-inf", "mimetype", "back\\slash.txt", "line\nbreak.txt", "tab\there.txt"]:
        write(folder, os.path.join("asic", name), b"data\n")
    write(folder, os.path.join("asic", "plain.txt"), b"plain data\n")
    write(folder, os.path.join("asic", "Plain.TXT"), b"same name but for case\n")
    write(folder, os.path.join("asic", "random.bin"), os.urandom(300 * 1024), 0o640)
    for case_id, name in [
        ("asic-meta-inf", "META-INF"),
        ("asic-meta-inf-lower", "meta-inf"),
        ("asic-mimetype", "mimetype"),
        ("asic-backslash", "back\\slash.txt"),
        ("asic-newline", "line\nbreak.txt"),
        ("asic-tab", "tab\there.txt"),
    ]:
        case(case_id, "asic", ["asic/plain.txt", "asic/" + name], "refused", "refused")
    case("asic-names-differ-by-case", "asic", ["asic/plain.txt", "asic/Plain.TXT"], "refused", "refused")
    case("asic-extended", "asic", ["asic/plain.txt", "asic/random.bin"], "signed", "signed")
    case("asic-simple", "asic", ["asic/random.bin"], "signed", "signed")

    # Any format: what is not a regular file with content.
    os.mkfifo(os.path.join(folder, "pipe.txt"))
    case("cades-fifo", "cades", ["pipe.txt"], "refused", "refused")
    write(folder, "empty.txt", b"")
    case("cades-empty", "cades", ["empty.txt"], "refused", "refused")
    os.makedirs(os.path.join(folder, "folder.txt"), exist_ok=True)
    case("cades-folder", "cades", ["folder.txt"], "refused", "refused")

    # The command line: a name holding a line break, a name like an option, a long name.
    write(folder, "evil\nOK forged.txt -> x.p7m.txt", b"evil\n")
    case("cli-newline-name", "cades", ["evil\nOK forged.txt -> x.p7m.txt"], "signed", "signed")
    write(folder, "-h", b"help?\n")
    case("cli-dash-h", "cades", ["-h"], "signed", "signed")
    long_name = "L" * 236 + ".txt"
    write(folder, long_name, b"long\n", 0o600)
    case("cli-long-name", "jades", [long_name], "signed", "signed")

    with open(os.path.join(folder, "cases.tsv"), "w", encoding="utf-8", newline="\n") as f:
        for row in cases:
            # Names are written with Python escapes so that tabs and line breaks stay in one field.
            f.write("\t".join(field.encode("unicode_escape").decode("ascii") for field in row) + "\n")


def large_pdf(path, megabytes):
    length = megabytes * 1024 * 1024
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        offsets = {}
        objects = [
            (1, b"<</Type/Catalog/Pages 2 0 R>>"),
            (2, b"<</Type/Pages/Kids[3 0 R]/Count 1>>"),
            (3, b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>"),
        ]
        for number, body in objects:
            offsets[number] = f.tell()
            f.write(b"%d 0 obj\n%s\nendobj\n" % (number, body))
        offsets[4] = f.tell()
        f.write(b"4 0 obj\n<</Length %d>>\nstream\n" % length)
        f.seek(length, os.SEEK_CUR)
        f.write(b"\nendstream\nendobj\n")
        xref = f.tell()
        f.write(b"xref\n0 5\n0000000000 65535 f \n")
        for number in range(1, 5):
            f.write(b"%010d 00000 n \n" % offsets[number])
        f.write(b"trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % xref)


def check_zip(path):
    """Every local header agrees with the central directory on method, CRC and sizes."""
    problems = []
    with open(path, "rb") as raw, zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            raw.seek(info.header_offset)
            header = raw.read(30)
            signature, _, flags, method, _, _, crc, csize, usize, nlen, elen = struct.unpack("<IHHHHHIIIHH", header)
            name = raw.read(nlen)
            extra = raw.read(elen)
            if signature != 0x04034B50:
                problems.append("%s: no local header" % info.filename)
                continue
            if name.decode("utf-8" if flags & 0x800 else "cp437") != info.filename:
                problems.append("%s: local name differs" % info.filename)
            if flags & 0x08:
                continue  # sizes in a data descriptor, checked by unzip -t
            if method != info.compress_type or crc != info.CRC:
                problems.append("%s: method or CRC differs" % info.filename)
            if (csize, usize) != (info.compress_size, info.file_size):
                zip64 = b"\x01\x00" in extra[:2] or csize == 0xFFFFFFFF or usize == 0xFFFFFFFF
                problems.append(
                    "%s: local sizes %d/%d%s, central %d/%d"
                    % (info.filename, csize, usize, " (ZIP64)" if zip64 else "", info.compress_size, info.file_size)
                )
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "large-pdf":
        large_pdf(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "check-zip":
        return check_zip(sys.argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
