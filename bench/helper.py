#!/usr/bin/env python3
"""What bench/run needs besides the shell: packing PAKs, making the large
generated WAD2, reading a few header fields, and the medians and the table.

  helper.py pak OUT.pak MEMBER=PATH ...   a PAK (a member may be a PAK)
  helper.py zip OUT.zip METHOD MEMBER=PATH ...  a ZIP, every member stored or deflated
  helper.py bsp29 FILE ...                the names of the version-29 levels
  helper.py largest-lump FILE ...         the largest lump of these levels
  helper.py many-wad2 OUT.wad N           N distinct 8x8 miptextures
  helper.py wad2-lumps FILE               the lump count of a WAD2
  helper.py io OUT COMMAND...             runs COMMAND (output thrown away) and
                                          writes the bytes it read and its read calls
  helper.py without-layout DST OUT        the DST without its layout record
  helper.py cpus                          the processors of the affinity mask
  helper.py report RESULTS NPROC          the table (Markdown) from RESULTS
"""
import os
import statistics
import struct
import subprocess
import sys
import zipfile


def pak(out, members):
    # Header, member bodies back to back, then 64-byte directory entries
    # (56-byte NUL-padded name, offset, size).  Bodies are streamed so that
    # a PAK holding another PAK never sits in memory whole.
    entries = []
    with open(out, "xb") as f:
        f.write(b"\0" * 12)
        for arg in members:
            name, _, path = arg.partition("=")
            raw = name.encode()
            if len(raw) > 55:
                sys.exit(f"helper: member name longer than 55 bytes: {name}")
            at = f.tell()
            with open(path, "rb") as src:
                while True:
                    chunk = src.read(1 << 20)
                    if not chunk:
                        break
                    f.write(chunk)
            entries.append(struct.pack("<56sii", raw, at, f.tell() - at))
        directory = b"".join(entries)
        dir_at = f.tell()
        f.write(directory)
        f.seek(0)
        f.write(struct.pack("<4sii", b"PACK", dir_at, len(directory)))


def zip_archive(out, method, members):
    # Deflated at zlib's default level, as Debian's zip writes by default.
    compression = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}[method]
    with zipfile.ZipFile(out, "x", compression) as z:
        for arg in members:
            name, _, path = arg.partition("=")
            z.write(path, name)


def bsp_header(path):
    with open(path, "rb") as f:
        head = f.read(124)
    if len(head) < 124:
        return None, []
    version = struct.unpack_from("<i", head)[0]
    return version, [struct.unpack_from("<ii", head, 4 + 8 * i) for i in range(15)]


def without_layout(dst, out):
    # The DST as written before layout records: the block that holds the
    # record alone goes, or the record's directory entry and body (the block
    # is the last thing in the file, the record its last lump).
    with open(dst, "rb") as f:
        data = f.read()
    entries = [struct.unpack_from("<ii", data, 12 + 8 * i) for i in range(15)]
    end = max(o + n for o, n in entries)
    at = (end + 3) // 4 * 4
    if data[at:at + 4] != b"BSPX":
        result = data
    else:
        count = struct.unpack_from("<i", data, at + 4)[0]
        last = at + 8 + 32 * (count - 1)
        if count == 1:
            result = data[:end]
        else:
            head = bytearray(data[:last])
            struct.pack_into("<i", head, at + 4, count - 1)
            for k in range(count - 1):
                e = at + 8 + 32 * k + 24
                struct.pack_into("<i", head, e, struct.unpack_from("<i", head, e)[0] - 32)
            bodies_end = max([last + 32] + [struct.unpack_from("<i", data, at + 8 + 32 * k + 24)[0] +
                                            struct.unpack_from("<i", data, at + 8 + 32 * k + 28)[0]
                                            for k in range(count - 1)])
            result = bytes(head) + data[last + 32:bodies_end]
    with open(out, "xb") as f:
        f.write(result)


def many_wad2(out, count):
    # 8x8 miptextures: the 40-byte header, then levels of 64, 16, 4 and 1
    # bytes, each started on a multiple of 16 bytes, so 152 bytes a lump.
    starts, at = [], 40
    for size in (64, 16, 4, 1):
        starts.append(at)
        at += (size + 15) & ~15
    record = at
    template = bytes(i * 37 & 0xFF for i in range(record - 40))
    directory = []
    with open(out, "xb") as f:
        f.write(b"\0" * 12)
        for n in range(count):
            name = b"t%06d" % n
            # The pixels differ from one texture to the next as well.
            pixels = bytearray(template)
            pixels[0:4] = struct.pack("<I", n)
            offset = f.tell()
            f.write(struct.pack("<16sii4i", name, 8, 8, *starts) + pixels)
            directory.append(struct.pack("<iiiBBBB16s", offset, record, record, 68, 0, 0, 0, name))
        dir_at = f.tell()
        f.write(b"".join(directory))
        f.seek(0)
        f.write(struct.pack("<4sii", b"WAD2", count, dir_at))


def read_counts(out, command):
    # The kernel's count of what the child read (every read call, pread and
    # copy_file_range, from the page cache or not): /proc/PID/io, taken while
    # the child has ended but is not yet reaped.
    with open(os.devnull, "wb") as null, open(out + ".stderr", "wb") as err:
        child = subprocess.Popen(command, stdout=null, stderr=err)
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        fields = {}
        with open(f"/proc/{child.pid}/io") as io:
            for line in io:
                key, _, value = line.partition(":")
                fields[key] = int(value)
        status = child.wait()
    with open(out, "w") as f:
        f.write(f"{fields['rchar']} {fields['syscr']}\n")
    return status


def report(results_path, nproc):
    # RESULTS: "run NAME REP SECONDS KIB" for each run, "reads NAME REP
    # BYTES CALLS", "info KEY VALUE".
    runs = {}
    info = {}
    reads = {}
    loads = {}
    with open(results_path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "info":
                info[parts[1]] = parts[2] if len(parts) > 2 else ""
                continue
            if parts[0] == "reads":
                reads.setdefault(parts[1], []).append((int(parts[3]), int(parts[4])))
                continue
            if parts[0] == "load":
                loads.setdefault(parts[1], []).append(float(parts[3]))
                continue
            _, name, rep, secs, kib = parts
            runs.setdefault(name, {})[int(rep)] = (float(secs), int(kib))

    def med_time(name):
        return statistics.median(t for t, _ in runs[name].values())

    def peak(name):
        return max(k for _, k in runs[name].values()) / 1024

    def read(name):
        # What one run read: the median of the repetitions (they hardly differ).
        got = reads.get(name)
        if not got:
            return "?"
        b = statistics.median(x for x, _ in got)
        n = statistics.median(y for _, y in got)
        return f"{b / 1e6:.1f} MB in {n:,.0f}"

    def load(*names):
        # The machine's load (one minute) while these ran: the median.
        got = [x for n in names for x in loads.get(n, [])]
        return f"{statistics.median(got):.1f}" if got else "?"

    def ratios(name, base):
        reps = sorted(set(runs[name]) & set(runs[base]))
        return [runs[name][r][0] / runs[base][r][0] for r in reps]

    mib = 1024 * 1024
    wad2_dir = int(info["wad2_lumps"]) * 32 / mib
    lump = int(info["largest_lump"]) / mib
    workers = int(info.get("workers", nproc))
    # Targets with all workers; the baselines of -list of the IDX and of
    # -png are the same program's other commands, in the same column.
    rows = [
        ("-list, 10 copies in PAKs", "list10", "cat10", "cat", 0.25, 8.0),
        ("-wad2, 10 copies in PAKs", "wad2_10", "cat10", "cat", 0.9, 12.0 + wad2_dir),
        ("-idx, 10 copies in PAKs", "idx10", "cat10", "cat", 0.3, 8.0),
        ("-list of the IDX", "listidx", "list10*", "-list of sources", 0.05, 8.0),
        (f"-dst, {info['levels']} levels, IDX of {info['wads']} WADs", "dst", "cp_bsp_fs", "cp + sync -f", 0.6,
         12.0 + lump),
        (f"-bsp, the {info['levels']} DSTs", "bsp", "cp_dst_fs", "cp + sync -f", 0.7, 12.0 + lump),
        (f"-check, the {info['levels']} DSTs", "check", "bsp*", "-bsp of the same", 1.0, 12.0 + lump),
        (f"-png, {info['wads']} WADs and the palette ({info['pictures']} pictures)", "png_wads", "cp_pictures",
         "`cp -r` of its pictures + `sync -f`", 0.75, 12.0),
    ]
    if "zip_levels" in runs:
        level = int(info["largest_level"]) / mib
        rows += [
            (f"-list, the {info['levels']} levels in a deflated ZIP", "zip_levels", "unzip_levels", "unzip -p",
             1.0, 12.0 + level),
            (f"-list, the {info['levels']} levels in a stored ZIP", "zip_stored_levels", "pak_levels*",
             "-list of a PAK of them", 1.1, 8.0),
        ]
    if "pk3s" in runs:
        level = int(info["largest_level"]) / mib if "largest_level" in info else 16.0
        rows += [
            ("-list, eight deflated PK3s of the levels", "pk3s", "pk3s_one", "the same, one processor", 0.35,
             12.0 + level),
            (f"-list, a folder of {info['loose_files']} loose files ({int(info['loose_bytes']) / 1e9:.2f} GB)",
             "loose", "loose_one", "the same, one processor", 0.35, 8.0),
        ]
    if int(info.get("modern", 0)) > 0:
        modern_lump = int(info["modern_largest_lump"]) / mib
        rows += [
            (f"-dst, {info['modern']} BSP2 and BSPX levels ({int(info['modern_bytes']) / 1e6:.1f} MB)",
             "dst_modern", "cp_modern", "cp + sync", 2.0, 12.0 + modern_lump),
            (f"-bsp, their {info['modern']} DSTs", "bsp_modern", "cp_modern_dst", "cp + sync", 2.0,
             12.0 + modern_lump),
        ]
    # Beside the targets: what exactness costs (the SHA-256 of the levels by
    # the same library, with nothing else done; -bsp of DSTs without their
    # layout records, restored as the same level).
    extra_rows = [
        (f"-dst, {info['levels']} levels, IDX of {info['wads']} WADs", "dst", "cp_bsp", "cp + sync of each file"),
        (f"-bsp, the {info['levels']} DSTs", "bsp", "cp_dst", "cp + sync of each file"),
        (f"-png, {info['wads']} WADs and the palette", "png_wads", "wad2_wads", "-wad2 of the same"),
        ("SHA-256 of the levels alone (`openssl dgst -sha256`)", "sha_levels", "cp_bsp", "cp + sync"),
        (f"-bsp, the {info['levels']} DSTs without their layout records", "bsp_plain", "cp_dst", "cp + sync"),
        (f"`cp -r` of the {info['pictures']} pictures and the page, then `sync -f`", "cp_pictures", "wad2_wads",
         "-wad2 of the WADs"),
    ]
    ok = True
    out = []
    out.append(f"Run of {info['date']} on {nproc} cores, {info['reps']} repetitions, medians (the ratio is the "
               f"median of the ratios of each repetition), warm page cache; "
               f"10 copies = {int(info['bytes10']) / 1e9:.2f} GB in {info['paks10']} PAK files "
               f"(one copy nested in another).")
    out.append("")
    def based(base, way):
        # A baseline marked * is taken in the same way as the measurement.
        return base[:-1] + way if base.endswith("*") else base

    out.append(f"All workers: {workers} (the affinity mask); one and two processors by taskset -c.  Memory limit: "
               f"8 MiB plus 4 MiB a worker above what one worker may take.")
    out.append("")
    out.append("| measurement | baseline | baseline (s) | all workers (s) | ratio | (lowest, highest) | target "
               "| one processor (s) | ratio | two processors (s) | ratio | before, one processor: ratio "
               "| read (calls) | peak memory, all / one (MiB) | limit, all / one (MiB) | load |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, name, base, base_label, target, limit in rows:
        each = ratios(name, based(base, ""))
        r = statistics.median(each)
        m, m_one = peak(name), peak(name + "_one")
        limit_all = limit + 4.0 * (workers - 1)
        good = r <= target and m <= limit_all and m_one <= limit
        cells = [label, base_label, f"{med_time(based(base, '')):.3f}", f"{med_time(name):.3f}",
                 f"{r:.3f}{'' if r <= target else ' MISSED'}", f"({min(each):.3f}, {max(each):.3f})", f"{target:g}"]
        r_one = statistics.median(ratios(name + "_one", based(base, "_one")))
        for way in ("_one", "_two"):
            cells += [f"{med_time(name + way):.3f}", f"{statistics.median(ratios(name + way, based(base, way))):.3f}"]
        if name + "_before" in runs:
            r_before = statistics.median(ratios(name + "_before", based(base, "_before")))
            slower = r_one > r_before * 1.1
            good = good and not slower
            cells.append(f"{r_before:.3f}{' SLOWER WITH ONE' if slower else ''}")
        else:
            cells.append("-")
        cells += [read(name), f"{m:.1f}{'' if m <= limit_all else ' MISSED'} / {m_one:.1f}"
                  f"{'' if m_one <= limit else ' MISSED'}", f"{limit_all:.1f} / {limit:.1f}",
                  load(name, based(base, ""))]
        ok = ok and good
        out.append("| " + " | ".join(cells) + " |")
    for label, name, base, base_label in extra_rows:
        if name not in runs:
            continue
        each = ratios(name, base)
        out.append(f"| {label} | {base_label} | {med_time(base):.3f} | {med_time(name):.3f} | "
                   f"{statistics.median(each):.3f} | ({min(each):.3f}, {max(each):.3f}) | - | - | - | - | - | - | "
                   f"{read(name)} | {peak(name):.1f} | - | {load(name, base)} |")
    out.append("")
    out.append("Scaling: time per byte of input (ns), and peak memory (MiB):")
    out.append("")
    out.append("| copies | MB | cat ns/B | -list ns/B | -idx ns/B | -wad2 ns/B | -list MiB | -idx MiB | -wad2 MiB |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    commands = ("cat", "list", "idx", "wad2")
    sizes = {n: int(info[f"bytes{n}"]) for n in (1, 2, 4, 8)}
    for n, size in sizes.items():
        cells = [str(n), f"{size / 1e6:.0f}"]
        cells += [f"{med_time(f'{c}_n{n}') / size * 1e9:.3f}" for c in commands]
        cells += [f"{peak(f'{c}_n{n}'):.1f}" for c in commands[1:]]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    # The first copy holds every distinct texture, which -wad2 writes and
    # the others only repeat: the cost of each added copy shows the slope.
    steps = ((1, 2), (2, 4), (4, 8))

    def shown(c):
        return c if c == "cat" else "-" + c

    def added(c, a, b):
        return (med_time(f"{c}_n{b}") - med_time(f"{c}_n{a}")) / (sizes[b] - sizes[a]) * 1e9

    out.append("Time per byte of the copies added at each doubling, 1 to 2, 2 to 4 and 4 to 8 copies (ns/B): " +
               "; ".join(f"{shown(c)} " + ", ".join(f"{added(c, a, b):.3f}" for a, b in steps)
                         for c in commands) + ".")
    out.append("")
    n = int(info["many"])
    size = int(info["many_bytes"])
    out.append(f"Generated WAD2 of {n:,} distinct 8x8 miptextures ({size / 1e6:.1f} MB); "
               f"memory above the {peak('idle'):.1f} MiB of a run that reads nothing:")
    out.append("")
    out.append("| command | time (s) | µs per texture | peak memory (MiB) | bytes per texture above idle |")
    out.append("|---|---:|---:|---:|---:|")
    for label, name in (("-idx", "many_idx"), ("-list", "many_list"), ("-wad2", "many_wad2"),
                        ("-list of its IDX", "many_listidx"), ("-png (one run)", "many_png")):
        t = med_time(name)
        extra = (peak(name) - peak("idle")) * mib / n
        out.append(f"| {label} | {t:.3f} | {t / n * 1e6:.2f} | {peak(name):.1f} | {extra:.0f} |")
    out.append("")
    out.append(f"The {info['pictures']} pictures of -png take {int(info['picture_bytes']) / 1e6:.1f} MB.")
    out.append("")
    out.append("Every target met." if ok else "SOME TARGETS MISSED.")
    print("\n".join(out))
    return 0 if ok else 1


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__.strip())
    cmd, args = argv[1], argv[2:]
    if cmd == "pak":
        pak(args[0], args[1:])
    elif cmd == "zip":
        zip_archive(args[0], args[1], args[2:])
    elif cmd == "bsp29":
        for path in args:
            if bsp_header(path)[0] == 29:
                print(path)
    elif cmd == "largest-lump":
        print(max(size for path in args for _, size in bsp_header(path)[1]))
    elif cmd == "without-layout":
        without_layout(args[0], args[1])
    elif cmd == "many-wad2":
        many_wad2(args[0], int(args[1]))
    elif cmd == "wad2-lumps":
        with open(args[0], "rb") as f:
            magic, lumps, _ = struct.unpack("<4sii", f.read(12))
        print(lumps if magic == b"WAD2" else -1)
    elif cmd == "io":
        return read_counts(args[0], args[1:])
    elif cmd == "cpus":
        print(*sorted(os.sched_getaffinity(0)), sep="\n")
    elif cmd == "report":
        return report(args[0], args[1])
    else:
        sys.exit(__doc__.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
