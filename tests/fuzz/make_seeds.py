#!/usr/bin/python3
"""Makes the seed corpora of the fuzz targets in corpus/<target>/ with the real peers: Info-ZIP
zip (levels, -e, -fz, stubs, split sets), Python's zipfile, 7zz, lrzsz's sx, and the project's own
writer for the block layout (fuzz_seed_writer). Run from anywhere:
    tests/fuzz/make_seeds.py <build dir>/fuzz/fuzz_seed_writer
The output is deterministic enough to commit; re-running replaces the corpora."""
import os, shutil, struct, subprocess, sys, tempfile, zipfile, zlib, bz2

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
WRITER = sys.argv[1] if len(sys.argv) > 1 else None


def out(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def text(n, seed):
    s, i = [], 0
    while sum(map(len, s)) < n:
        s.append(f"linea {(i * 7919 + seed) % 1000} de tarifa;")
        i += 1
    return "".join(s)[:n].encode()


# ---------------------------------------------------------------- archives
def archives(tmp):
    src = os.path.join(tmp, "src")
    os.makedirs(os.path.join(src, "tablas"))
    with open(os.path.join(src, "tablas", "t1.tab"), "wb") as f:
        f.write(text(3000, 1))
    with open(os.path.join(src, "a.txt"), "wb") as f:
        f.write(text(700, 2))
    with open(os.path.join(src, "vacio.txt"), "wb") as f:
        pass
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.write(bytes(40000))

    def z(name, *args):
        path = os.path.join(tmp, name)
        run(["zip", "-q", "-X", *args, path, "-r", "."], src)
        with open(path, "rb") as f:
            out("archive", "infozip-" + name, f.read())

    z("store.zip", "-0")
    z("deflate9.zip", "-9")
    z("crypt.zip", "-e", "-P", "secret")
    z("zip64.zip", "-fz")
    z("comment.zip", "-z")  # comment from stdin: empty
    # A stub in front, offsets adjusted by zip -A, and one left unadjusted.
    plain = os.path.join(tmp, "deflate9.zip")
    with open(plain, "rb") as f:
        body = f.read()
    stub = b"MZ" + bytes(510)
    out("archive", "infozip-stub-unadjusted.zip", stub + body)
    sfx = os.path.join(tmp, "sfx.zip")
    with open(sfx, "wb") as f:
        f.write(stub + body)
    run(["zip", "-q", "-A", sfx], tmp)
    with open(sfx, "rb") as f:
        out("archive", "infozip-stub-adjusted.zip", f.read())
    # A split set: every part is a seed of its own (the reader meets them one at a time).
    split = os.path.join(tmp, "split")
    os.makedirs(split)
    with open(os.path.join(src, "noise.bin"), "wb") as f:
        f.write(os.urandom(0) or bytes((i * 131 + 7) % 251 for i in range(150000)))
    run(["zip", "-q", "-X", "-0", "-s", "64k", os.path.join(split, "set.zip"), "-r", "."], src)
    for part in sorted(os.listdir(split)):
        with open(os.path.join(split, part), "rb") as f:
            data = f.read()
        out("archive", "infozip-split-" + part.replace(".", "-"), data[:70000])
    os.remove(os.path.join(src, "noise.bin"))

    # 7-Zip: deflate and ZipCrypto with a password.
    for name, args in (("7zz-deflate.zip", []), ("7zz-zipcrypto.zip", ["-psecret", "-mem=ZipCrypto"])):
        path = os.path.join(tmp, name)
        run(["7zz", "a", "-tzip", "-bd", *args, path, "."], src)
        with open(path, "rb") as f:
            out("archive", name, f.read())

    # Python: cp850 names, forced ZIP64, an empty archive.
    def py(name, entries, **kw):
        path = os.path.join(tmp, name)
        with zipfile.ZipFile(path, "w", **kw) as zf:
            for n, data, method in entries:
                zi = zipfile.ZipInfo(n, date_time=(2026, 12, 1, 10, 20, 30))
                zi.compress_type = method
                zf.writestr(zi, data)
        with open(path, "rb") as f:
            return f.read()

    out("archive", "python-names.zip",
        py("names.zip", [("Tarifas \u00d1and\u00fa.tab", text(300, 3), zipfile.ZIP_DEFLATED), ("dir/", b"", zipfile.ZIP_STORED)]))
    path = os.path.join(tmp, "z64.zip")
    with zipfile.ZipFile(path, "w") as zf:
        with zf.open("z.txt", "w", force_zip64=True) as w:
            w.write(text(500, 4))
    with open(path, "rb") as f:
        out("archive", "python-force-zip64.zip", f.read())
    out("archive", "python-empty.zip", py("empty.zip", []))

    hostile(tmp)


def local(name, data, method=0, crc=None, csize=None, usize=None, flags=0):
    crc = zlib.crc32(data) if crc is None else crc
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x5B81, crc,
                       len(data) if csize is None else csize, len(data) if usize is None else usize,
                       len(name), 0) + name


def central(name, offset, crc, csize, usize, method=0, attrs=32):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x5B81, crc, csize, usize,
                       len(name), 0, 0, 0, 0, attrs, offset) + name


def end(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def assemble(records, entries):
    """records: bytes of the local part; entries: list of central records."""
    cd = b"".join(entries)
    return records + cd + end(len(entries), len(cd), len(records))


def hostile(tmp):
    # Many central records pointing at one deflated local record of zeros (a small-scale bomb).
    zeros = bytes(4 << 20)
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = co.compress(zeros) + co.flush()
    rec = local(b"z.bin", packed, method=8, crc=zlib.crc32(zeros), usize=len(zeros))
    cent = [central(b"z%03d.bin" % i, 0, zlib.crc32(zeros), len(packed), len(zeros), method=8) for i in range(200)]
    out("archive", "hostile-overlapping-entries.zip", assemble(rec, cent))
    # An item whose data holds another item's local record, both in the directory.
    inner = local(b"b.txt", b"inner data")
    outer = local(b"a.txt", b"head" + inner + b"tail")
    off_b = 30 + 5 + 4
    data_a = b"head" + inner + b"tail"
    out("archive", "hostile-nested-record.zip",
        assemble(outer, [central(b"a.txt", 0, zlib.crc32(data_a), len(data_a), len(data_a)),
                         central(b"b.txt", off_b, zlib.crc32(b"inner data"), 10, 10)]))
    # An item whose compressed size runs into the central directory.
    rec = local(b"c.txt", b"0123456789")
    out("archive", "hostile-into-directory.zip", assemble(rec, [central(b"c.txt", 0, zlib.crc32(b"0123456789"), 60, 10)]))
    # Names that would leave the extraction folder.
    recs, cent = b"", []
    for n in (b"../up.txt", b"/abs.txt", b"C:/drive.txt", b"ok/../../up2.txt", b"..\\back.txt", b"a\\..\\..\\b.txt",
              b"ok/good.txt", b"aux", b"con.txt", b"x" * 300):
        cent.append(central(n, len(recs), zlib.crc32(b"x"), 1, 1))
        recs += local(n, b"x")
    out("archive", "hostile-names.zip", assemble(recs, cent))
    # A deflated item that claims a tiny size but inflates to much more.
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = co.compress(bytes(1 << 20)) + co.flush()
    rec = local(b"small.txt", packed, method=8, crc=0, usize=10)
    out("archive", "hostile-claims-small.zip", assemble(rec, [central(b"small.txt", 0, 0, len(packed), 10, method=8)]))
    # A ZIP64 locator that points nowhere, and a count larger than the directory.
    body = local(b"a", b"a")
    cd = central(b"a", 0, zlib.crc32(b"a"), 1, 1)
    loc = struct.pack("<IIQI", 0x07064B50, 0, 0xFFFFFFF0, 1)
    out("archive", "hostile-zip64-locator.zip", body + cd + loc + end(1, len(cd), len(body)))
    out("archive", "hostile-count.zip", body + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(cd), len(body), 0))
    # 5,000 one-byte items in one folder: the path lookup of extraction must stay fast.
    recs, cent = bytearray(), []
    for i in range(5000):
        n = b"d/%d" % i
        cent.append(central(n, len(recs), zlib.crc32(b"x"), 1, 1))
        recs += local(n, b"x")
    out("archive", "hostile-5000-in-one-folder.zip", assemble(bytes(recs), cent))


# ---------------------------------------------------------------- keyed record files
def keyed():
    def words(text, salt, n):
        key = (salt + 0x37) & 0xFF
        t = text.ljust(4 * n)[: 4 * n].encode("cp1252")
        return b"".join(struct.pack("<I", struct.unpack("<I", bytes(c ^ key for c in t[i:i + 4]))[0]) for i in range(0, len(t), 4))

    ftp = b""
    for k, v in enumerate(["127.0.0.1:2121", "oficina@example.test", "varnelit", "/Tablas", "Trafico", "Upgrade",
                           "Zandor Comunicaciones S.R.L."]):
        salt = (k * 13) % 60
        ftp += struct.pack("<i", salt) + words(v, salt, 10)
    out("keyed", "ftp-login.tcp", ftp)
    state = bytearray(4004)
    state[0:20] = struct.pack("<i", 42) + words("QUENTAR", 42, 4)
    for rec, val in ((5, 46000), (6, 46003), (12, 1), (16, 1), (36, 3), (37, 60)):
        state[rec * 4:rec * 4 + 4] = struct.pack("<i", val)
    out("keyed", "state.tcp", bytes(state))
    out("keyed", "short.tcp", bytes(44 * 4))
    out("keyed", "salt-overflow.tcp", bytes.fromhex("ffffff7fffff0aff"))


# ---------------------------------------------------------------- settings
def settings():
    enc = lambda s: "".join("%03d" % b for b in s.encode("cp1252"))
    ini = ("[Modem]\r\nPhone={}\r\nBaud={}\r\nPort={}\r\nCabin={}\r\nInitialization={}\r\n"
           "[Identification]\r\nPass={}\r\nId={}\r\npassword={}\r\nPrice={}\r\n"
           "[Connection]\r\nRetries={}\r\nPeriods={}\r\nSuccess={}\r\nConnection={}\r\nOk={}\r\n"
           "[FTP]\r\nDiaUp={}\r\nRasDialer={}\r\nPhonebook={}\r\n").format(
        enc("5551234"), enc("9600"), enc("1"), enc("0"), enc("AT&F~ATE0"), enc("clave"), enc("42"), enc("Ab1"),
        enc("S"), enc("3"), enc("60"), enc("N"), enc("S"), enc("N"), enc("S"), enc("Telesupervisi\u00f3n"),
        enc("C:\\pbk\\rasphone.pbk"))
    out("settings", "quillamo.ini", b"\x00" + ini.encode("cp1252"))
    out("settings", "bad-groups.ini", b"\x00[Modem]\nBaud=05x054\nPort=99999999999\n")
    legacy = "5551234".ljust(20) + "AT&F".ljust(50) + "9600 " + "1" + "S" + "00042" + "Ab1  " + "clave".ljust(10) + "N"
    legacy = legacy + "Entrada".ljust(30) + "S" + " " * 100 + "03" + "060" + " " + "00" + "N" + "C:\\pbk\\rasphone.pbk"
    out("settings", "legacy.tcp", b"\x01" + legacy.encode("cp1252"))
    out("settings", "legacy-short.tcp", b"\x01" + b"5551234")


# ---------------------------------------------------------------- upgrade list and name list
def lists():
    out("upgrade_list", "crlf.txt", b"01122026.UPG\r\n0112202642\r\n011220260042\r\nnota\r\n")
    out("upgrade_list", "mixed.txt", b"01122026.upg\n02122026.UPG\r03122026.UPG\r\n\r\n" + b"x" * 40 + b"\n")
    out("upgrade_list", "paths.txt", b"..\\..\\a.UPG\r\n../../x.UPG\r\nC:01122026.UPG\r\n/1122026.UPG\r\n")
    out("name_list", "nlst.txt", b"01122026.UPG\r\n02122026.UPG\r\n011220260042\r\nUPG.TXT\r\n")
    out("name_list", "unix.txt", b"01122026.UPG\n..\n.\nsub/01122026.UPG\n\n")


# ---------------------------------------------------------------- XMODEM and the line
def script(reads):
    """The line targets' script: each read as a length byte and its bytes (split when longer)."""
    s = bytearray()
    for r in reads:
        if not r:
            s += b"\x00"
            continue
        for i in range(0, len(r), 255):
            part = r[i:i + 255]
            s += bytes([len(part)]) + part
    return bytes(s)


def sx_frames(data, tmp, one_k, crc):
    """What lrzsz's sx sends for the file, answered by a receiver that asks with C or NAK and
    acknowledges every frame: the frames and the EOT, one read each."""
    path = os.path.join(tmp, "payload.bin")
    with open(path, "wb") as f:
        f.write(data)
    args = ["sx", "-q"] + (["-k"] if one_k else []) + [path]
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.write(b"C" if crc else b"\x15")
    p.stdin.flush()
    reads = []
    while True:
        head = p.stdout.read(1)
        if not head:
            break
        if head == b"\x04":
            reads.append(head)
            p.stdin.write(b"\x06")
            p.stdin.flush()
            break
        if head not in (b"\x01", b"\x02"):
            continue
        size = 1024 if head == b"\x02" else 128
        rest = p.stdout.read(2 + size + (2 if crc else 1))
        reads.append(head + rest)
        p.stdin.write(b"\x06")
        p.stdin.flush()
    p.stdin.close()
    p.wait(timeout=10)
    return reads


def xmodem(tmp):
    small_zip = open(os.path.join(CORPUS, "archive", "python-names.zip"), "rb").read()
    for one_k, crc, name in ((False, True, "sx-crc-128"), (True, True, "sx-crc-1k"), (False, False, "sx-sum-128")):
        reads = sx_frames(small_zip + text(900, 5), tmp, one_k, crc)
        out("xmodem", name, script(reads))
        if name == "sx-crc-128":
            # The same with a silent read, a repeated frame and a damaged one.
            bad = bytearray(reads[1])
            bad[10] ^= 0xFF
            out("xmodem", "sx-crc-128-errors", script([reads[0], b"", reads[0], bytes(bad), reads[1]] + reads[2:]))
            out("xmodem", "cancel", script([reads[0], b"\x18\x18\x18"]))
    return sx_frames(small_zip, tmp, False, True)


def line(frames):
    ok = bytes([0x4E, 0x91, 0xC3, 0x2A, 0x77, 0xD5, 0x6B])       # confirmation token
    fin = bytes([0xE3, 0x48, 0x9A, 0x21, 0xCD, 0x56, 0xB7])      # end report
    hora = bytes([0x72, 0xAF, 0x19, 0xD4, 0x3B, 0x86, 0xC0])     # clock setting
    cmd = lambda c: [c + b"\r", ok + b"\r"]
    out("line_commands", "salir", script([b"Salir 03060\r"]))
    out("line_commands", "hora-fin",
        script(cmd(hora + b" 12122026183000") + cmd(fin + b" Comunicaci\xf3n exitosa") + [b"Salir\r"]))
    out("line_commands", "recibir", script(cmd(b"Recibir dato") + frames + [b"Salir\r"]))
    out("line_commands", "enviar", script(cmd(b"Enviar  dato TRAFICO\\TRAFICO.TRF") + [b"C"] + [b"\x06"] * 4 + [b"Salir\r"]))
    # Masks with a colon: a device, and a name relative to the current folder of drive C:.
    out("line_commands", "enviar-dos-puntos", script(cmd(b"Enviar  datoCOM1: C:TRAFICO.TRF") + [b"C"] + [b"\x06"] * 4 + [b"Salir\r"]))
    out("line_commands", "enviar-todo", script(cmd(b"Enviar  dato*.* CORREO\\*") + [b"C"] + [b"\x06"] * 4 + [b"Salir\r"]))
    out("line_commands", "del-otro", script(cmd(b"DEL viejo.txt") + cmd(b"ZZZ") + [b"sin confirmar\r", b"mal\r", b"\r"]))


def main():
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    with tempfile.TemporaryDirectory() as tmp:
        archives(tmp)
        keyed()
        settings()
        lists()
        frames = xmodem(tmp)
        line(frames)
    if WRITER:
        os.makedirs(os.path.join(CORPUS, "blocks"), exist_ok=True)
        subprocess.run([WRITER, os.path.join(CORPUS, "archive"), os.path.join(CORPUS, "blocks")], check=True)


main()
